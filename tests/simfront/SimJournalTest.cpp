// The simulated trading front's journal: returns of a trading day come
// back in order with their users, a record cut short by a stop in mid-write
// is dropped (and later records follow the whole ones), another trading day
// starts over, and a record that names no user (written before users had
// topics of their own) is read as it stands.

#include "support/CTempDir.h"

#include "tools/simfront/CSimJournal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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

} // namespace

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
    const std::string wevo = CTestFrontCodec::EncodeWevo(Return(0xF003, "older"));
    char length[4];
    CTestFrontCodec::PutU32(length, static_cast<uint32_t>(wevo.size()));
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(length, 1, sizeof(length), f);
    fwrite(wevo.data(), 1, wevo.size(), f);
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
}
