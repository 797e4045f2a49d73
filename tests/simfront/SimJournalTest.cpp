// The simulated trading front's journal: returns of a trading day come
// back in order with their users, a record cut short by a stop in mid-write
// is dropped with a notice (and later records follow the whole ones), so
// is a header cut short, a journal of another trading day is moved aside
// with its count and a new one started, and a record that names no user (written before users had
// topics of their own) is read as it stands. It destroys no file: a file
// that is not a journal, a damaged record and a journal another holds are
// refused with a line that says why, the file left as it was; a write that
// fails stops the journal with the system's reason.

#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "support/JournalRecord.h"

#include "tools/simfront/CSimJournal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TTestPackage Return(uint32_t tid, const std::string& text)
{
    TTestPackage p;
    p.series = 2;
    p.tid = tid;
    p.Add(0x0400, text);
    return p;
}

// tid:text:user, for each return read back (its fields as they were sent).
std::vector<std::string> Texts(const std::vector<TSimJournalEntry>& entries)
{
    std::vector<std::string> texts;
    for (const TSimJournalEntry& e : entries) {
        const TTestPackage& p = e.package;
        texts.push_back(std::to_string(p.tid) + ":" + (p.fields.size() != 1 ? "?" : p.fields[0].data) + ":" + e.user);
    }
    return texts;
}

// A record as the journal writes it: the length, then the package with its user.
std::string Record(const TTestPackage& package, const std::string& user)
{
    return kqtest::JournalRecord(package, user.c_str());
}

// A journal's header, as the journal writes it.
std::string Header(const char* day)
{
    return std::string("KQSIMJ1\n") + day;
}

std::string FirstRecords()
{
    return Record(Return(0xF001, "first"), "u1") + Record(Return(0xF002, "second"), "u2");
}

// Opens the journal in a child under a file-size limit and appends four
// returns (the second and third together when together is set): which
// appends took ("1" each) and the journal's problem.
std::string AppendUnderAFileSizeLimit(const std::string& path, size_t bytes, bool together = false)
{
    int result[2];
    if (pipe(result) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        CSimJournal journal;
        std::vector<TSimJournalEntry> read;
        std::vector<bool> written = {journal.Open(path, "20240910", &read),
                                     journal.Append(Return(0xF001, "first"), "u1")};
        if (together) {
            written.push_back(journal.Append({Return(0xF002, "second"), Return(0xF001, "third")}, "u1"));
        } else {
            written.push_back(journal.Append(Return(0xF002, "second"), "u2"));
            written.push_back(journal.Append(Return(0xF001, "third"), "u1"));
        }
        written.push_back(journal.Append(Return(0xF001, "fourth"), "u1"));
        std::string text;
        for (bool w : written)
            text += w ? "1" : "0";
        text += " " + journal.GetProblem();
        ssize_t ignored = write(result[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(result[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(result[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(result[0]);
    waitpid(child, nullptr, 0);
    return text;
}

struct TRefusalCase
{
    const char* name;
    std::string (*bytes)();
    const char* problem; // after the path
};

void PrintTo(const TRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimJournalRefusal : public ::testing::TestWithParam<TRefusalCase>
{
};

} // namespace

TEST_P(SimJournalRefusal, LeavesTheFileAsItWasAndSaysWhy)
{
    const TRefusalCase& c = GetParam();
    CTempDir dir;
    const std::string path = dir.File("notes.txt");
    const std::string bytes = c.bytes();
    WriteFile(path, bytes);
    CSimJournal journal;
    std::vector<TSimJournalEntry> read;
    EXPECT_FALSE(journal.Open(path, "20240910", &read));
    EXPECT_TRUE(read.empty());
    const std::string problem = journal.GetProblem();
    EXPECT_NE(problem.find(path + c.problem), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_TRUE(journal.GetNotices().empty());
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_FALSE(journal.Append(Return(0xF001, "later"), "u1"));
    EXPECT_EQ(ReadFile(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimJournalRefusal,
    ::testing::Values(
        TRefusalCase{"NotesOfAnotherKind", [] { return std::string("buy 10007001 at the open\nsell at noon\n"); },
                     " is not a journal of this front (it does not begin with the journal's header): it is left "
                     "as it is"},
        TRefusalCase{"ShorterThanTheHeaderAndNotItsStart", [] { return std::string("KQSIMJ2\n2024"); },
                     " is not a journal of this front"},
        TRefusalCase{"TheStartOfTheHeaderThenOtherBytes", [] { return std::string("KQSIMJ1\n2024x"); },
                     " is not a journal of this front"},
        TRefusalCase{"AHeaderCutShortOfAnotherDay", [] { return std::string("KQSIMJ1\n2023"); },
                     " is a journal of another trading day whose header was cut short (12 of its 16 bytes, a write "
                     "the front did not finish; its day begins 2023, and it holds no return): it is left as it is; "
                     "move it away or give --journal a new file"},
        TRefusalCase{"AHeaderOfAnotherDayCutShortByOneByte", [] { return std::string("KQSIMJ1\n2024090"); },
                     " is a journal of another trading day whose header was cut short (15 of its 16 bytes, a write "
                     "the front did not finish; its day begins 2024090, and it holds no return): it is left as it "
                     "is; move it away or give --journal a new file"},
        TRefusalCase{"OneByteThatIsNotTheHeaders", [] { return std::string("\n"); }, " is not a journal of this front"},
        TRefusalCase{"ALengthBeyondAnyReturnInTheMiddle",
                     [] {
                         return Header("20240910") + FirstRecords() + std::string("\x7F\x00\x00\x10", 4) +
                                Record(Return(0xF001, "third"), "u1");
                     },
                     " has a damaged record: record 3 at offset "},
        TRefusalCase{"ALengthOfZero", [] { return Header("20240910") + std::string(4, '\0') + FirstRecords(); },
                     " has a damaged record: record 1 at offset 16 holds a length of 0 bytes; it is left as it is"},
        TRefusalCase{
            "BytesThatAreNoReturn",
            [] { return Header("20240910") + FirstRecords() + std::string("\x00\x00\x00\x03xyz", 7) + FirstRecords(); },
            " has a damaged record: record 3 at offset "}),
    [](const ::testing::TestParamInfo<TRefusalCase>& info) { return std::string(info.param.name); });

// A header that a write did not finish (the start of the header of the
// front's day and nothing more, of any length) holds no return: the journal
// starts anew over it, with a notice, and serves as a new one.
TEST(SimJournal, AHeaderCutShortIsStartedAnewWithANotice)
{
    const std::string header = Header("20240910");
    for (size_t cut = 1; cut < header.size(); ++cut) {
        SCOPED_TRACE(cut);
        CTempDir dir;
        const std::string path = dir.File("returns.journal");
        WriteFile(path, header.substr(0, cut));
        {
            CSimJournal journal;
            std::vector<TSimJournalEntry> read;
            ASSERT_TRUE(journal.Open(path, "20240910", &read)) << journal.GetProblem();
            EXPECT_TRUE(read.empty());
            EXPECT_EQ(journal.GetNotices(),
                      std::vector<std::string>{"the journal " + path + " held " + std::to_string(cut) +
                                               " byte(s) of a header cut short (a write the front did not finish) "
                                               "and no return: started anew"});
            EXPECT_EQ(ReadFile(path), header);
            EXPECT_TRUE(journal.Append(Return(0xF001, "first"), "u1"));
        }
        CSimJournal journal;
        std::vector<TSimJournalEntry> read;
        ASSERT_TRUE(journal.Open(path, "20240910", &read)) << journal.GetProblem();
        EXPECT_EQ(Texts(read), std::vector<std::string>{"61441:first:u1"});
        EXPECT_TRUE(journal.GetNotices().empty());
    }
}

TEST(SimJournal, AJournalOfAnotherDayIsMovedAsideWithItsCount)
{
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    const std::string dayBefore = Header("20240909") + FirstRecords() + Record(Return(0xF001, "third"), "u1");
    WriteFile(path, dayBefore);
    std::vector<TSimJournalEntry> read;
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read)) << journal.GetProblem();
        EXPECT_TRUE(read.empty());
        EXPECT_EQ(journal.GetNotices(),
                  std::vector<std::string>{"the journal " + path +
                                           " held trading day 20240909 with 3 return(s): "
                                           "moved to " +
                                           path + ".20240909; trading day 20240910 starts a new journal"});
        EXPECT_TRUE(journal.Append(Return(0xF001, "new"), "u1"));
    }
    EXPECT_EQ(ReadFile(path + ".20240909"), dayBefore);
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:new:u1"}));
        EXPECT_TRUE(journal.GetNotices().empty());
    }
    // The same day's name taken: the next free one.
    WriteFile(path, dayBefore);
    CSimJournal journal;
    ASSERT_TRUE(journal.Open(path, "20240910", &read));
    ASSERT_EQ(journal.GetNotices().size(), 1u);
    EXPECT_NE(journal.GetNotices()[0].find("moved to " + path + ".20240909.1;"), std::string::npos)
        << journal.GetNotices()[0];
    EXPECT_EQ(ReadFile(path + ".20240909.1"), dayBefore);
    EXPECT_EQ(ReadFile(path + ".20240909"), dayBefore);
}

TEST(SimJournal, ARecordCutShortAtTheEndIsDroppedWithANotice)
{
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    const std::string whole = Header("20240910") + FirstRecords();
    const std::string cut = Record(Return(0xF001, "third"), "u1").substr(0, 9);
    WriteFile(path, whole + cut);
    CSimJournal journal;
    std::vector<TSimJournalEntry> read;
    ASSERT_TRUE(journal.Open(path, "20240910", &read)) << journal.GetProblem();
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:first:u1", "61442:second:u2"}));
    EXPECT_EQ(journal.GetNotices(),
              std::vector<std::string>{"the journal " + path + " ended in a record cut short at offset " +
                                       std::to_string(whole.size()) +
                                       " (9 byte(s) of a write the front did not finish): dropped"});
    EXPECT_EQ(ReadFile(path), whole);
}

// Returns appended together (an order that fills at once: its acceptance,
// its trade and its final return; a fill's trade and final return as the
// front wrote them before) are read back whole or not at all. The journal
// is cut at every byte of such a group at its end, as a stop inside its
// write leaves it: a cut before its first byte or after its last loses
// nothing; one inside its first record drops that record cut short; one
// after a record drops the whole records before it too, as none goes
// without the rest. The file is cut back to the whole returns, and the next
// write follows them.
TEST(SimJournal, ReturnsAppendedTogetherAreReadBackWholeOrNotAtAll)
{
    const std::vector<std::vector<TTestPackage>> groups = {
        {Return(0xF003, "trade"), Return(0xF001, "final")},
        {Return(0xF001, "accepted"), Return(0xF003, "trade"), Return(0xF001, "final")}};
    for (const std::vector<TTestPackage>& group : groups) {
        SCOPED_TRACE(std::to_string(group.size()) + " returns together");
        CTempDir dir;
        const std::string written = dir.File("written.journal");
        size_t groupStart = 0;
        {
            CSimJournal journal;
            std::vector<TSimJournalEntry> read;
            ASSERT_TRUE(journal.Open(written, "20240910", &read));
            ASSERT_TRUE(journal.Append(Return(0xF001, "first"), "u1"));
            ASSERT_TRUE(journal.Append(Return(0xF002, "second"), "u2"));
            groupStart = ReadFile(written).size();
            ASSERT_TRUE(journal.Append(group, "u1"));
        }
        const std::string whole = ReadFile(written);
        // Where each record of the group ends.
        std::vector<size_t> ends;
        for (size_t pos = groupStart; pos + 4 <= whole.size();) {
            pos += 4 + CTestFrontCodec::GetU32(whole.data() + pos);
            ends.push_back(pos);
        }
        ASSERT_EQ(ends.size(), group.size());
        ASSERT_EQ(ends.back(), whole.size());
        const std::vector<std::string> before = {"61441:first:u1", "61442:second:u2"};
        std::vector<std::string> all = before;
        for (const TTestPackage& p : group)
            all.push_back(std::to_string(p.tid) + ":" + p.fields[0].data + ":u1");

        for (size_t cut = groupStart; cut <= whole.size(); ++cut) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(whole.size()));
            // The group's whole records before the cut.
            size_t wholeRecords = 0;
            while (wholeRecords < ends.size() && ends[wholeRecords] <= cut)
                ++wholeRecords;
            const std::string path = dir.File("returns.journal");
            WriteFile(path, whole.substr(0, cut));
            const std::string dropped = std::to_string(cut - groupStart) + " byte(s)";
            std::vector<std::string> notices;
            if (cut != groupStart && cut != whole.size()) {
                if (wholeRecords == 0)
                    notices.push_back("the journal " + path + " ended in a record cut short at offset " +
                                      std::to_string(groupStart) + " (" + dropped +
                                      " of a write the front did not finish): dropped");
                else
                    notices.push_back("the journal " + path +
                                      " ended in returns that go together cut short at offset " +
                                      std::to_string(groupStart) + " (" + std::to_string(wholeRecords) +
                                      " whole return(s) without the rest of them, " + dropped +
                                      " in all, of a write the front did not finish): dropped");
            }
            const std::vector<std::string>& expected = cut == whole.size() ? all : before;
            {
                CSimJournal journal;
                std::vector<TSimJournalEntry> read;
                ASSERT_TRUE(journal.Open(path, "20240910", &read)) << journal.GetProblem();
                EXPECT_EQ(Texts(read), expected);
                EXPECT_EQ(journal.GetNotices(), notices);
                EXPECT_EQ(ReadFile(path), cut == whole.size() ? whole : whole.substr(0, groupStart));
                EXPECT_TRUE(journal.Append(Return(0xF002, "next"), "u2"));
            }
            CSimJournal journal;
            std::vector<TSimJournalEntry> read;
            ASSERT_TRUE(journal.Open(path, "20240910", &read)) << journal.GetProblem();
            std::vector<std::string> next = expected;
            next.push_back("61442:next:u2");
            EXPECT_EQ(Texts(read), next);
            EXPECT_TRUE(journal.GetNotices().empty());
        }
    }
}

TEST(SimJournal, AJournalAnotherHoldsIsRefused)
{
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    std::vector<TSimJournalEntry> read;
    CSimJournal first;
    ASSERT_TRUE(first.Open(path, "20240910", &read));
    ASSERT_TRUE(first.Append(Return(0xF001, "first"), "u1"));
    const std::string bytes = ReadFile(path);
    CSimJournal second;
    EXPECT_FALSE(second.Open(path, "20240911", &read));
    EXPECT_EQ(second.GetProblem(),
              "the journal " + path + " is in use by another front; give each front a journal of its own");
    EXPECT_EQ(ReadFile(path), bytes) << "neither written nor moved aside";
    first.Close();
    ASSERT_TRUE(second.Open(path, "20240910", &read)) << second.GetProblem();
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:first:u1"}));
}

// A write that fails (a file-size limit in a child process, as a full disk
// would) stops the journal with the system's reason and the returns it
// holds; what the failed write put in the file is cut off again and nothing
// is written after it. Returns appended together are kept together: a
// limit in the second cuts the first off too.
TEST(SimJournal, AWriteThatFailsStopsTheJournalWithTheReason)
{
    const std::string first = Header("20240910") + Record(Return(0xF001, "first"), "u1");
    const std::string two = Header("20240910") + FirstRecords();
    struct TCase
    {
        bool together;
        size_t limit;
        const char* taken;
        size_t kept;
        std::vector<std::string> texts;
    };
    for (const TCase& c : {TCase{false, two.size() + 5, "11100", two.size(), {"61441:first:u1", "61442:second:u2"}},
                           TCase{true, two.size() + 5, "1100", first.size(), {"61441:first:u1"}}}) {
        SCOPED_TRACE(c.together ? "together" : "one by one");
        CTempDir dir;
        const std::string path = dir.File("returns.journal");
        EXPECT_EQ(AppendUnderAFileSizeLimit(path, c.limit, c.together),
                  std::string(c.taken) + " cannot write the journal " + path + ": File too large (it holds " +
                      std::to_string(c.texts.size()) + " return(s) of the day; return " +
                      std::to_string(c.texts.size() + 1) + " and any later are not in it)");
        EXPECT_EQ(ReadFile(path).size(), c.kept) << "the failed write is cut off, nothing written after it";
        CSimJournal journal;
        std::vector<TSimJournalEntry> read;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_EQ(Texts(read), c.texts);
        EXPECT_TRUE(journal.GetNotices().empty());
    }
}

TEST(SimJournal, APathThatIsNoFileIsRefused)
{
    CSimJournal journal;
    std::vector<TSimJournalEntry> read;
    EXPECT_FALSE(journal.Open("/dev/zero", "20240910", &read));
    EXPECT_EQ(journal.GetProblem(), "the journal /dev/zero is not a file: it is left as it is");
}

TEST(SimJournal, ReadsTheDayBackDropsACutRecordAndStartsOverOnAnotherDay)
{
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    std::vector<TSimJournalEntry> read;
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_TRUE(read.empty());
        journal.Append(Return(0xF001, "first"), "u1");
        journal.Append(Return(0xF002, "second"), "u2");
    }
    // A stop in the middle of a record: its length and part of it.
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite("\x00\x00\x00\x40"
           "abc",
           1, 7, f);
    fclose(f);
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:first:u1", "61442:second:u2"}));
        journal.Append(Return(0xF001, "third"), "u1");
    }
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:first:u1", "61442:second:u2", "61441:third:u1"}));
    }
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240911", &read));
        EXPECT_TRUE(read.empty());
    }
    CSimJournal journal;
    ASSERT_TRUE(journal.Open(path, "20240910", &read));
    EXPECT_TRUE(read.empty()) << "the day before was dropped";
}

TEST(SimJournal, ARecordWithoutAUserIsReadAsItStands)
{
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    std::vector<TSimJournalEntry> read;
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(path, "20240910", &read));
        journal.Append(Return(0xF001, "first"), "u1");
    }
    // A record as the journal wrote it before it kept users: the package alone.
    const std::string older = kqtest::JournalRecord(Return(0xF003, "older"), nullptr);
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(older.data(), 1, older.size(), f);
    fclose(f);
    CSimJournal journal;
    ASSERT_TRUE(journal.Open(path, "20240910", &read));
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"61441:first:u1", "61443:older:"}));
}

TEST(SimJournal, AnUnusablePathIsRefused)
{
    CSimJournal journal;
    std::vector<TSimJournalEntry> read;
    EXPECT_FALSE(journal.Open("/nonexistent-dir/returns.journal", "20240910", &read));
    EXPECT_EQ(journal.GetProblem(),
              "cannot open the journal /nonexistent-dir/returns.journal: No such file or directory");
}
