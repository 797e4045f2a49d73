#include "support/CRemovalRefused.h"
#include "support/CTempDir.h"
#include "support/DeathText.h"
#include "support/FlowFileBytes.h"
#include "support/UnusableFlowPaths.h"
#include "support/Wait.h"
#include "userapi_se/CQuarnUserFlow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

TEST(CQuarnUserFlowTest, NewFileGetsSixZeroBytes)
{
    CTempDir dir;
    CQuarnUserFlow flow;
    flow.Open("DialogRsp", dir.Prefix().c_str(), true);
    EXPECT_EQ(ReadFile(dir.File("DialogRsp.con")), std::string(6, '\0'));
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(flow.GetCommPhaseNo(), 0);
}

TEST(CQuarnUserFlowTest, FlowPathIsAPlainPrefix)
{
    CTempDir dir;
    CQuarnUserFlow flow;
    flow.Open("Private", (dir.Prefix() + "md").c_str(), true);
    EXPECT_EQ(access(dir.File("mdPrivate.con").c_str(), F_OK), 0);
}

TEST(CQuarnUserFlowTest, KeptHeaderIsReadBackAndChangesAreWrittenByteForByte)
{
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(0x3B1A, 1200) + "trailing bytes stay");
    {
        CQuarnUserFlow flow;
        flow.Open("Private", dir.Prefix().c_str(), true);
        EXPECT_EQ(flow.GetCommPhaseNo(), 0x3B1A);
        EXPECT_EQ(flow.GetCount(), 1200);
        // A package is counted in memory; the file follows when the count
        // is saved.
        EXPECT_EQ(flow.Append(nullptr, 0), 1200);
        EXPECT_EQ(flow.GetCount(), 1201);
        EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0x3B1A, 1200) + "trailing bytes stay");
        flow.SaveCount();
        EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0x3B1A, 1201) + "trailing bytes stay");
        flow.SetCommPhaseNo(0x3B1A);
        EXPECT_EQ(flow.GetCount(), 1201);
        flow.SetCommPhaseNo(0x3B1B);
        EXPECT_EQ(flow.GetCount(), 0);
        EXPECT_EQ(ReadFile(dir.File("Private.con")).substr(0, 6), Header(0x3B1B, 0));
        EXPECT_TRUE(flow.Truncate(20));
        EXPECT_EQ(flow.GetCount(), 20);
        EXPECT_TRUE(flow.Truncate(0x01020304));
        EXPECT_EQ(ReadFile(dir.File("Private.con")).substr(0, 6), Header(0x3B1B, 0x01020304));
        // A count not saved yet is written when the flow goes.
        flow.Append(nullptr, 0);
    }
    // The next object on the same path reads the last state.
    CQuarnUserFlow again;
    again.Open("Private", dir.Prefix().c_str(), true);
    EXPECT_EQ(again.GetCount(), 0x01020305);
    EXPECT_EQ(again.GetCommPhaseNo(), 0x3B1B);
}

TEST(CQuarnUserFlowTest, ContentNotKeptRestartsAtZero)
{
    CTempDir dir;
    WriteFile(dir.File("DialogRsp.con"), Header(0, 500));
    CQuarnUserFlow flow;
    flow.Open("DialogRsp", dir.Prefix().c_str(), false);
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(ReadFile(dir.File("DialogRsp.con")), Header(0, 0));
}

TEST(CQuarnUserFlowTest, ShortFilesAreRewrittenAsPhaseZeroCountZero)
{
    for (size_t length = 1; length <= 5; ++length) {
        SCOPED_TRACE(length);
        CTempDir dir;
        WriteFile(dir.File("Public.con"), std::string("\x3B\x1A\x00\x00\x04", length));
        CQuarnUserFlow flow;
        flow.Open("Public", dir.Prefix().c_str(), true);
        EXPECT_EQ(flow.GetCount(), 0);
        EXPECT_EQ(flow.GetCommPhaseNo(), 0);
        EXPECT_EQ(ReadFile(dir.File("Public.con")), Header(0, 0));
    }
}

TEST(CQuarnUserFlowTest, CountIsUnsignedOnDisk)
{
    CTempDir dir;
    WriteFile(dir.File("Public.con"), Header(7, 0xFFFFFFFFu));
    CQuarnUserFlow flow;
    flow.Open("Public", dir.Prefix().c_str(), true);
    EXPECT_EQ(static_cast<uint32_t>(flow.GetCount()), 0xFFFFFFFFu);
}

TEST(CQuarnUserFlowTest, ACountNoLoginCanAskForIsACorruptHeader)
{
    struct TCase
    {
        uint32_t stored;
        int32_t resumeCount;
        bool reset;
    };
    const TCase cases[] = {
        {0, 0, false}, {0x7FFFFFFFu, 0x7FFFFFFF, false}, {0x80000000u, 0, true}, {0xFFFFFFFFu, 0, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        CTempDir dir;
        WriteFile(dir.File("Private.con"), Header(0x3B1A, c.stored));
        CQuarnUserFlow flow;
        flow.Open("Private", dir.Prefix().c_str(), true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(flow.GetResumeCount(), c.resumeCount);
        std::string printed = testing::internal::GetCapturedStdout();
        if (c.reset) {
            EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0, 0));
            EXPECT_EQ(flow.GetCount(), 0);
            EXPECT_EQ(flow.GetCommPhaseNo(), 0);
            EXPECT_NE(printed.find("count " + std::to_string(c.stored) + " of " +
                                   FlowPathText(dir.File("Private.con")) + " cannot be resumed from"),
                      std::string::npos)
                << printed;
        } else {
            EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0x3B1A, c.stored));
            EXPECT_EQ(printed, "");
        }
    }
}

TEST(CQuarnUserFlowTest, AppendCountsAcrossTheSignBitAndWrapsAtTwoToThe32)
{
    CTempDir dir;
    CQuarnUserFlow flow;
    flow.Open("Private", dir.Prefix().c_str(), true);
    ASSERT_TRUE(flow.Truncate(0x7FFFFFFF));
    EXPECT_EQ(flow.Append(nullptr, 0), 0x7FFFFFFF);
    flow.SaveCount();
    EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0, 0x80000000u));
    EXPECT_EQ(static_cast<uint32_t>(*flow.GetCountPtr()), 0x80000000u);
    ASSERT_TRUE(flow.Truncate(static_cast<int>(0xFFFFFFFFu)));
    EXPECT_EQ(static_cast<uint32_t>(flow.Append(nullptr, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(flow.GetCount(), 0);
    flow.SaveCount();
    EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0, 0));
}

// A count kept at 2^31 - 1 (a long-lived topic, or a file as anyone left
// it) takes the next package in sequence like any other.
TEST(CQuarnUserFlowTest, CountStepsPastTheSignedLimit)
{
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(7, 0x7FFFFFFFu));
    CQuarnUserFlow flow;
    flow.Open("Private", dir.Prefix().c_str(), true);
    EXPECT_EQ(static_cast<uint32_t>(flow.Append(nullptr, 0)), 0x7FFFFFFFu);
    EXPECT_EQ(static_cast<uint32_t>(flow.GetCount()), 0x80000000u);
    flow.SaveCount();
    EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(7, 0x80000000u));
}

// A hard link in a flow file's place names a file that may live elsewhere
// (a backup that links files, another process): the flow reads its header,
// then puts a file of its own in its place, and writes only that one from
// then on. The other name keeps its bytes. The line says the count the new
// file is written from: the one the file held, or (content not kept, or no
// whole header) what it held and that it restarts at 0.
TEST(CQuarnUserFlowTest, AFileWithAnotherNameIsReadThenReplacedAtOpen)
{
    const struct
    {
        const char* what;
        bool keepContent;
        std::string bytes;
        const char* said;
        uint16_t phase;
        uint32_t count;
    } cases[] = {
        {"content kept", true, Header(3, 99) + "outside's tail",
         ": replaced by a file of its own, written from the count it held", 3, 99},
        {"content not kept", false, Header(3, 99) + "outside's tail",
         " and held day number 3, count 99: replaced by a file of its own, restarted at 0", 0, 0},
        {"content kept, but no whole header", true, std::string("\x00\x03\x00", 3),
         " and held 3 bytes: replaced by a file of its own, restarted at 0", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        std::filesystem::create_directory(dir.File("elsewhere"));
        const std::string outside = dir.File("elsewhere/Private.con");
        WriteFile(outside, c.bytes);
        std::error_code made;
        std::filesystem::create_hard_link(outside, dir.File("Private.con"), made);
        if (made)
            GTEST_SKIP() << "no hard links here: " << made.message();
        CQuarnUserFlow flow;
        testing::internal::CaptureStdout();
        std::string failure;
        CQuarnUserFlow::TOpenResult opened = flow.TryOpen("Private", dir.Prefix().c_str(), c.keepContent, &failure);
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, CQuarnUserFlow::FLOW_OPENED) << failure;
        EXPECT_EQ(flow.GetCount(), static_cast<int>(c.count));
        EXPECT_EQ(printed, "CQuarnUserFlow: " + FlowPathText(dir.File("Private.con")) +
                               " had another name (a hard link)" + c.said + " (day number " + std::to_string(c.phase) +
                               ", count " + std::to_string(c.count) + ")\n");
        EXPECT_EQ(std::filesystem::hard_link_count(dir.File("Private.con")), 1u);
        EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(c.phase, c.count));
        flow.Append(nullptr, 0);
        flow.SaveCount();
        EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(c.phase, c.count + 1));
        EXPECT_EQ(ReadFile(outside), c.bytes);
    }
}

// A flow that runs hook right before a replacement of its file is renamed
// over the path (on Windows its file is let go by then).
class CRenameHookedFlow : public CQuarnUserFlow
{
public:
    CRenameHookedFlow()
    {
        SetBeforeReplacementRename([this] {
            if (hook)
                hook();
        });
    }

    std::function<void()> hook;
};

// What a replacement whose process ended before its rename left beside the
// flow file is removed at the next open, with one line naming it; the count
// is read from the file as it stands.
TEST(CQuarnUserFlowTest, ALeftoverReplacementIsRemovedAtOpen)
{
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(7, 41));
    const std::string leftover = "Private.con." + kEndedProcess + ".3.new";
    const std::string otherFlows = "Public.con." + kEndedProcess + ".4.new";
    WriteFile(dir.File(leftover), Header(7, 40));
    WriteFile(dir.File(otherFlows), Header(7, 40));
    CQuarnUserFlow flow;
    testing::internal::CaptureStdout();
    flow.Open("Private", dir.Prefix().c_str(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CQuarnUserFlow: " + FlowPathText(dir.File(leftover)) + ", left by a replacement of " +
                  FlowPathText(dir.File("Private.con")) + " that did not finish, was removed\n");
    EXPECT_EQ(flow.GetCount(), 41);
    EXPECT_EQ(FolderEntries(dir.Prefix()), (std::vector<std::string>{"Private.con", otherFlows}));
}

// A leftover the system does not remove is said with the system's reason
// (Windows: a read-only file, which DeleteFileA refuses; Linux: a folder
// that refuses the removal of a name); it stays, and the flow opens.
TEST(CQuarnUserFlowTest, ALeftoverTheSystemDoesNotRemoveIsSaidWithItsReason)
{
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(7, 41));
    const std::string leftover = "Private.con." + kEndedProcess + ".3.new";
    WriteFile(dir.File(leftover), Header(7, 40));
    kqtest::CRemovalRefused refused(dir.Prefix(), leftover);
    if (!refused.Made())
        GTEST_SKIP() << refused.Why();
    CQuarnUserFlow flow;
    testing::internal::CaptureStdout();
    flow.Open("Private", dir.Prefix().c_str(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CQuarnUserFlow: " + FlowPathText(dir.File(leftover)) + ", left by a replacement of " +
                  FlowPathText(dir.File("Private.con")) + " that did not finish, could not be removed (" +
                  strerror(refused.Error()) + ")\n");
    EXPECT_EQ(flow.GetCount(), 41);
    EXPECT_EQ(FolderEntries(dir.Prefix()), (std::vector<std::string>{"Private.con", leftover}));
}

#ifdef _WIN32
// Windows: a leftover that another handle holds open with shared deletion
// is only marked by its removal, and keeps its name until that handle
// closes. The line says what was seen, with no cause guessed: its name
// still there after the removal (under Wine), a look at it that failed
// (Windows before POSIX deletion), or, where the name goes at once, removed.
TEST(CQuarnUserFlowTest, ALeftoverStillThereAfterItsRemovalIsSaidAsSeen)
{
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(7, 41));
    const std::string leftover = dir.File("Private.con." + kEndedProcess + ".3.new");
    WriteFile(leftover, Header(7, 40));
    HANDLE holder = CreateFileA(leftover.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    CQuarnUserFlow flow;
    testing::internal::CaptureStdout();
    flow.Open("Private", dir.Prefix().c_str(), true);
    const std::string printed = testing::internal::GetCapturedStdout();
    const DWORD look = GetFileAttributesA(leftover.c_str()) != INVALID_FILE_ATTRIBUTES ? ERROR_SUCCESS : GetLastError();
    CloseHandle(holder);
    const std::string line = "CQuarnUserFlow: " + FlowPathText(leftover) + ", left by a replacement of " +
                             FlowPathText(dir.File("Private.con")) + " that did not finish, ";
    if (look == ERROR_FILE_NOT_FOUND || look == ERROR_PATH_NOT_FOUND)
        EXPECT_EQ(printed, line + "was removed\n");
    else if (look == ERROR_SUCCESS)
        EXPECT_EQ(printed, line + "is still there after its removal\n");
    else
        EXPECT_EQ(printed.rfind(line + "was removed, but a look at it afterwards failed (", 0), 0u) << printed;
    EXPECT_EQ(FolderEntries(dir.Prefix()), std::vector<std::string>{"Private.con"});
}
#endif

#ifdef _WIN32
// Windows lets the file go for a replacement's rename. Another holder of the
// path makes the rename fail: the path is opened again (the file blocked,
// looked at) or, held with no sharing, cannot be (the file let go: nothing
// is held, and every look opens the path). Either way nothing is written,
// said once; once the holder goes, the next look replaces the file from the
// count in memory, and the other name keeps its bytes.
TEST(CQuarnUserFlowTest, AReplacementRefusedOnWindowsIsMadeAtTheFirstLookOnceItCanBe)
{
    for (DWORD share : {DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), DWORD(0)}) {
        SCOPED_TRACE(share == 0 ? "held with no sharing: let go" : "held shared: blocked");
        CTempDir dir;
        const std::string path = dir.File("Private.con");
        WriteFile(path, Header(7, 41));
        CRenameHookedFlow flow;
        flow.Open("Private", dir.Prefix().c_str(), true);
        HANDLE holder = INVALID_HANDLE_VALUE;
        flow.hook = [&] {
            holder =
                CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        std::error_code made;
        std::filesystem::create_hard_link(path, dir.File("outside"), made);
        ASSERT_FALSE(made) << made.message();
        testing::internal::CaptureStdout();
        flow.Append(nullptr, 0);
        flow.SaveCount();
        std::string printed = testing::internal::GetCapturedStdout();
        flow.hook = nullptr;
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        EXPECT_EQ(printed, "CQuarnUserFlow: " + FlowPathText(path) +
                               " got another link (a hard link) and cannot be replaced (" + strerror(EACCES) +
                               "): the count is kept in memory until it can (day number 7, count 42)\n");
        // While the holder stays, every look tries again, saying nothing.
        testing::internal::CaptureStdout();
        flow.Append(nullptr, 0);
        flow.SaveCount();
        flow.InspectFile();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        CloseHandle(holder);
        EXPECT_EQ(ReadFile(path), Header(7, 41));
        testing::internal::CaptureStdout();
        flow.InspectFile();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "CQuarnUserFlow: " + FlowPathText(path) +
                      " can be written again: replaced by a file of its own from the count in memory (day number 7, "
                      "count 43)\n");
        EXPECT_EQ(ReadFile(path), Header(7, 43));
        EXPECT_EQ(ReadFile(dir.File("outside")), Header(7, 41));
        EXPECT_EQ(FolderEntries(dir.Prefix()), (std::vector<std::string>{"Private.con", "outside"}));
    }
}
#endif

// A thread that stops in the reactor's write of a flow file (the header
// mutex held) while a login asks for the count.
class CWriteHeldFlow : public CQuarnUserFlow
{
public:
    CWriteHeldFlow()
    {
        SetBeforeHeaderWrite([this] {
            if (!holding.load())
                return;
            inWrite.Open();
            // Longer than the login's wait: held until the test lets go.
            letGo.Wait(3 * kqtest::kWaitCapMs);
        });
    }

    kqtest::Gate inWrite;
    kqtest::Gate letGo;
    std::atomic<bool> holding{false};
};

// A login reads the count while the reactor writes the file: it never waits
// for that write (nor for the look at the file before it).
TEST(CQuarnUserFlowTest, ALoginNeverWaitsOnTheFilesWrite)
{
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(3, 41));
    CWriteHeldFlow flow;
    flow.Open("Private", dir.Prefix().c_str(), true);
    flow.Append(nullptr, 0);
    flow.holding = true;
    std::thread reactor([&] { flow.SaveCount(); });
    ASSERT_TRUE(flow.inWrite.Wait());
    std::atomic<int32_t> resumed{-1};
    std::thread login([&] { resumed = flow.GetResumeCount(); });
    EXPECT_TRUE(kqtest::WaitUntil([&] { return resumed.load() != -1; }));
    flow.letGo.Open();
    login.join();
    reactor.join();
    flow.holding = false;
    EXPECT_EQ(resumed.load(), 42);
    EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(3, 42));
}

using CQuarnUserFlowDeathTest = ::testing::Test;

namespace {

typedef void (*TMakeLink)(const std::filesystem::path& target, const std::filesystem::path& link,
                          std::error_code& error);

// A link to a file put in Private.con's place (made by makeLink; skipped
// where the system makes none) is refused with reason, and the file keeps
// its bytes.
void ExpectALinkInPlaceRefused(TMakeLink makeLink, const std::string& reason)
{
    CTempDir dir;
    WriteFile(dir.File("target"), Header(1, 99));
    std::error_code made;
    makeLink(dir.File("target"), dir.File("Private.con"), made);
    if (made)
        GTEST_SKIP() << "no such links here: " << made.message();
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            CQuarnUserFlow flow;
            flow.Open("Private", dir.Prefix().c_str(), false);
        },
        ::testing::ExitedWithCode(1), kqtest::FatalFlowFileRefusal(dir.File("Private.con"), reason));
    EXPECT_EQ(ReadFile(dir.File("target")), Header(1, 99));
}

} // namespace

// The fatal report of a flow file that cannot be opened comes after one
// line on standard error naming the file and the reason, as the factory's
// refusal of its flow files says it.
TEST(CQuarnUserFlowDeathTest, SymbolicLinkIsNeverFollowed)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    ExpectALinkInPlaceRefused(&std::filesystem::create_symlink, strerror(ELOOP));
}

TEST(CQuarnUserFlowDeathTest, OnlyRegularFilesAreFlowFiles)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    CTempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("Private.con")));
#ifdef _WIN32
    std::vector<std::pair<const char*, std::string>> cases = {{"Private", "not a regular file"}};
#else
    std::vector<std::pair<const char*, std::string>> cases = {{"Private", strerror(EISDIR)}};
    // A named pipe in the file system: POSIX only.
    ASSERT_EQ(mkfifo(dir.File("Public.con").c_str(), 0600), 0);
    cases.push_back({"Public", "not a regular file"});
#endif
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                fflush(stdout);
                dup2(2, 1);
                CQuarnUserFlow flow;
                flow.Open(c.first, dir.Prefix().c_str(), true);
            },
            ::testing::ExitedWithCode(1),
            kqtest::FatalFlowFileRefusal(dir.File(std::string(c.first) + ".con"), c.second))
            << c.first;
}

TEST(CQuarnUserFlowDeathTest, FatalReports)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    CTempDir dir;
    // The message goes to standard output; the exit status tells the failure.
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            CQuarnUserFlow flow;
            flow.Open("DialogRsp", (dir.Prefix() + std::string(200, 'p')).c_str(), false);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:can not open CFlow file in line 332");
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            CQuarnUserFlow flow;
            flow.Open("DialogRsp", (dir.Prefix() + "missing/dir/").c_str(), false);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:can not open CFlow file in line 332");
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            CQuarnUserFlow flow;
            char buffer[8];
            flow.Get(0, buffer, sizeof(buffer));
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Can't use this function - CQuarnUserFlow::Get");
}

// A process that dies (no destructor, no close) leaves in the file every
// count it saved and every change written at once; what it counted after
// its last save is all it loses, for the next process to receive again.
// Linux only: the child is killed by a signal and must share the test's
// directory (a forked child); a Windows death test starts a new process.
#ifndef _WIN32
TEST(CQuarnUserFlowDeathTest, CountsOutliveAProcessThatDiesButThoseCountedSinceTheLastSave)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(3, 41) + "tail");
    EXPECT_EXIT(
        {
            CQuarnUserFlow flow;
            flow.Open("Private", dir.Prefix().c_str(), true);
            flow.Append(nullptr, 0);
            flow.Append(nullptr, 0);
            flow.SaveCount();
            flow.SetCommPhaseNo(4);
            flow.Append(nullptr, 0);
            flow.SaveCount();
            flow.Append(nullptr, 0);
            flow.Append(nullptr, 0);
            raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(4, 1) + "tail");
    CQuarnUserFlow again;
    again.Open("Private", dir.Prefix().c_str(), true);
    EXPECT_EQ(again.GetCommPhaseNo(), 4);
    EXPECT_EQ(again.GetCount(), 1);
}
#endif

// A process killed between its replacement's create and its rename (a file
// given another name is being replaced) leaves that new file beside the
// flow file. The next start removes it, says so, and resumes from what the
// flow file holds: at most the packages of one read are received again.
// Linux only, as above.
#ifndef _WIN32
TEST(CQuarnUserFlowDeathTest, AProcessKilledBeforeItsReplacementsRenameLeavesNothingForTheNextStart)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    CTempDir dir;
    WriteFile(dir.File("Private.con"), Header(7, 41));
    EXPECT_EXIT(
        {
            CRenameHookedFlow flow;
            flow.Open("Private", dir.Prefix().c_str(), true);
            flow.hook = [] { raise(SIGKILL); };
            std::filesystem::create_hard_link(dir.File("Private.con"), dir.File("outside"));
            flow.Append(nullptr, 0);
            flow.SaveCount();
        },
        ::testing::KilledBySignal(SIGKILL), "");
    std::vector<std::string> left = FolderEntries(dir.Prefix());
    ASSERT_EQ(left.size(), 3u);
    const std::string leftover = left[1];
    ASSERT_EQ(leftover.compare(0, 12, "Private.con."), 0) << leftover;
    EXPECT_EQ(ReadFile(dir.File(leftover)), Header(7, 42));

    CQuarnUserFlow again;
    testing::internal::CaptureStdout();
    again.Open("Private", dir.Prefix().c_str(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CQuarnUserFlow: " + dir.File(leftover) + ", left by a replacement of " + dir.File("Private.con") +
                  " that did not finish, was removed\nCQuarnUserFlow: " + dir.File("Private.con") +
                  " had another name (a hard link): replaced by a file of its own, written from the count it held "
                  "(day number 7, count 41)\n");
    EXPECT_EQ(again.GetCount(), 41);
    EXPECT_EQ(FolderEntries(dir.Prefix()), (std::vector<std::string>{"Private.con", "outside"}));
    EXPECT_EQ(ReadFile(dir.File("outside")), Header(7, 41));
}
#endif

namespace {

// How often text occurs in printed.
size_t Occurrences(const std::string& printed, const std::string& text)
{
    size_t count = 0;
    for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
        ++count;
    return count;
}

} // namespace

// Another process does something to the file while the flow holds it open
// (an operator emptying or deleting the flow files while a client runs).
// The count in memory is the truth: the next look at the file (the save of
// a count, a change, or an inspection) writes it again from the count, makes
// it again or writes over what took its place, with one line naming the file
// and what was found; nothing is restarted. An inspection also reads the
// header: 6 bytes written in place are written over. A file with another
// name (a hard link to a file elsewhere in its place, or another name given
// to the open file) is never written: a file of the flow's own, holding the
// count, takes its place, and the other name keeps its bytes. Where no file
// can be made (a directory in its place), nothing is written: the count
// stays in memory, said once, and the file is written at the first look
// once it can be. Windows keeps an open flow file from being deleted or renamed:
// there those cases leave the file in place, counting on.
TEST(CQuarnUserFlowTest, AFileFoundAmissIsWrittenAgainFromTheCountInMemory)
{
    typedef std::function<bool(const std::string& path, CTempDir& dir)> TAction;
    const TAction cutTo0 = [](const std::string& path, CTempDir&) {
        std::filesystem::resize_file(path, 0);
        return true;
    };
    const TAction cutTo5 = [](const std::string& path, CTempDir&) {
        std::filesystem::resize_file(path, 5);
        return true;
    };
    const TAction emptied = [](const std::string& path, CTempDir&) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        return true;
    };
    const TAction writtenInPlace = [](const std::string& path, CTempDir&) {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file << Header(1, 100);
        return file.good();
    };
    const TAction deleted = [](const std::string& path, CTempDir&) {
        std::error_code error;
        return std::filesystem::remove(path, error);
    };
    const TAction replacedByAFile = [](const std::string& path, CTempDir& dir) {
        WriteFile(dir.File("other"), Header(1, 5) + "other's tail");
        std::error_code error;
        std::filesystem::rename(dir.File("other"), path, error);
        return !error;
    };
    const TAction replacedByADirectory = [](const std::string& path, CTempDir&) {
        std::error_code error;
        return std::filesystem::remove(path, error) && std::filesystem::create_directory(path, error);
    };
    const TAction replacedByAHardLink = [](const std::string& path, CTempDir& dir) {
        WriteFile(dir.File("outside"), Header(1, 5) + "outside's tail");
        std::error_code error;
        return std::filesystem::remove(path, error) &&
               (std::filesystem::create_hard_link(dir.File("outside"), path, error), !error);
    };
    const TAction givenAnotherLink = [](const std::string& path, CTempDir& dir) {
        std::error_code error;
        std::filesystem::create_hard_link(path, dir.File("outside"), error);
        return !error;
    };
    typedef std::function<void(CQuarnUserFlow&)> TChange;
    const TChange countAndSave = [](CQuarnUserFlow& f) {
        f.Append(nullptr, 0);
        f.SaveCount();
    };
    const TChange inspect = [](CQuarnUserFlow& f) { f.InspectFile(); };
    const TChange truncate = [](CQuarnUserFlow& f) { f.Truncate(20); };
    const TChange newPhase = [](CQuarnUserFlow& f) { f.SetCommPhaseNo(9); };
    // What keeps the file from being written, taken away.
    typedef std::function<void(const std::string& path, CTempDir& dir)> TUndo;
    const TUndo removePath = [](const std::string& path, CTempDir&) { std::filesystem::remove(path); };
    struct TCase
    {
        const char* what;
        TAction action;
        TChange change;
        uint16_t phase;
        uint32_t count;
        const char* line; // what the line says was found
        std::string tail; // the file's bytes after its header
        bool refusedOnWindows = false;
        // Nothing can be written until undo; the line said then. The file
        // "outside" (when there is one) keeps its bytes meanwhile.
        TUndo undo = nullptr;
        const char* back = nullptr;
    };
    const TCase cases[] = {
        {"cut to 0 bytes, then a package saved", cutTo0, countAndSave, 7, 43, "was cut to 0 bytes", ""},
        {"cut to 5 bytes, then a package saved", cutTo5, countAndSave, 7, 43, "was cut to 5 bytes", ""},
        {"emptied, then an inspection", emptied, inspect, 7, 42, "was cut to 0 bytes", ""},
        {"emptied, then a count set", emptied, truncate, 7, 20, "was cut to 0 bytes", ""},
        {"emptied, then another phase", emptied, newPhase, 9, 0, "was cut to 0 bytes", ""},
        {"written in place, then an inspection", writtenInPlace, inspect, 7, 42,
         "was written over in place (it held day number 1, count 100): written again from the count in memory", ""},
        {"deleted, then a package saved", deleted, countAndSave, 7, 43, "was deleted: made again", "", true},
        {"deleted, then an inspection", deleted, inspect, 7, 42, "was deleted: made again", "", true},
        {"replaced by another file, then a package saved", replacedByAFile, countAndSave, 7, 43,
         "was replaced by another file", "other's tail", true},
        {"replaced by a directory, then a package saved", replacedByADirectory, countAndSave, 7, 43,
         "was replaced by what cannot be a flow file", "", true, removePath, "can be written again: made again"},
        {"replaced by a hard link to a file elsewhere, then a package saved", replacedByAHardLink, countAndSave, 7, 43,
         "was replaced by a file with another name (a hard link): replaced by a file of its own, written from the "
         "count in memory",
         "", true},
        {"given another link, then an inspection", givenAnotherLink, inspect, 7, 42,
         "got another link (a hard link): replaced by a file of its own, written from the count in memory", "", false},
        {"given another link, then a package saved", givenAnotherLink, countAndSave, 7, 43,
         "got another link (a hard link): replaced by a file of its own, written from the count in memory", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        std::string path = dir.File("Private.con");
        WriteFile(path, Header(7, 41));
        CQuarnUserFlow flow;
        flow.Open("Private", dir.Prefix().c_str(), true);
        EXPECT_EQ(flow.Append(nullptr, 0), 41);
        flow.SaveCount();
        ASSERT_EQ(ReadFile(path), Header(7, 42));

        const bool done = c.action(path, dir);
#ifdef _WIN32
        EXPECT_EQ(done, !c.refusedOnWindows);
        if (!done) {
            // Refused by the system while the file is open: it counts on.
            c.change(flow);
            EXPECT_EQ(ReadFile(path), Header(c.phase, c.count));
            continue;
        }
#endif
        ASSERT_TRUE(done);
        const std::string outside = ReadFile(dir.File("outside"));
        testing::internal::CaptureStdout();
        c.change(flow);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(flow.GetCommPhaseNo(), c.phase);
        EXPECT_EQ(static_cast<uint32_t>(flow.GetCount()), c.count);
        EXPECT_EQ(Occurrences(printed, "\n"), 1u) << printed;
        EXPECT_EQ(Occurrences(printed, FlowPathText(path) + " " + c.line), 1u) << printed;
        EXPECT_NE(printed.find("count " + std::to_string(c.count) + ")"), std::string::npos) << printed;
        if (c.undo == nullptr) {
            EXPECT_EQ(ReadFile(path), Header(c.phase, c.count) + c.tail);
        }
        // Later changes say nothing more: the file follows, or (it cannot
        // be written) the count goes on in memory.
        testing::internal::CaptureStdout();
        countAndSave(flow);
        flow.InspectFile();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(static_cast<uint32_t>(flow.GetCount()), c.count + 1);
        // Nothing was written through a link: another name keeps its bytes.
        EXPECT_EQ(ReadFile(dir.File("outside")), outside);
        if (c.undo == nullptr) {
            EXPECT_EQ(ReadFile(path), Header(c.phase, c.count + 1) + c.tail);
            continue;
        }
        // Once the obstacle goes, the next look writes the file again.
        c.undo(path, dir);
        testing::internal::CaptureStdout();
        flow.InspectFile();
        printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Occurrences(printed, FlowPathText(path) + " " + c.back), 1u) << printed;
        EXPECT_EQ(ReadFile(path), Header(c.phase, c.count + 1));
    }
}

// 6 bytes another process writes in place (same file, same length) change
// nothing the flow goes by: a lost session (WriteCount) and the flow's end
// (Release) write the count in memory whatever was counted since the last
// write, and the next object on the path resumes from it.
TEST(CQuarnUserFlowTest, ACountWrittenInPlaceIsWrittenOverAtALostSessionAndAtTheEnd)
{
    typedef std::function<void(std::unique_ptr<CQuarnUserFlow>&)> TEnd;
    const std::pair<const char*, TEnd> ends[] = {
        {"a lost session", [](std::unique_ptr<CQuarnUserFlow>& flow) { flow->WriteCount(); }},
        {"the flow's end", [](std::unique_ptr<CQuarnUserFlow>& flow) { flow.reset(); }},
    };
    for (uint32_t inPlace : {100u, 5u})
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(end.first) + ", " + std::to_string(inPlace) + " written in place");
            CTempDir dir;
            std::string path = dir.File("Private.con");
            auto flow = std::make_unique<CQuarnUserFlow>();
            flow->Open("Private", dir.Prefix().c_str(), true);
            ASSERT_TRUE(flow->Truncate(29));
            flow->Append(nullptr, 0);
            flow->SaveCount();
            ASSERT_EQ(ReadFile(path), Header(0, 30));
            {
                std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
                file << Header(0, inPlace);
            }
            end.second(flow);
            EXPECT_EQ(ReadFile(path), Header(0, 30));
            CQuarnUserFlow again;
            again.Open("Private", dir.Prefix().c_str(), true);
            EXPECT_EQ(again.GetResumeCount(), 30);
        }
}
