#include "support/CTempDir.h"
#include "support/DeathText.h"
#include "tests/userapi_engine/FlowFileBytes.h"
#include "userapi_se/CQuarnUserFlow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#ifndef _WIN32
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
        EXPECT_EQ(flow.Append(nullptr, 0), 1200);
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
    }
    // The next object on the same path reads the last state.
    CQuarnUserFlow again;
    again.Open("Private", dir.Prefix().c_str(), true);
    EXPECT_EQ(again.GetCount(), 0x01020304);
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
    EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0, 0x80000000u));
    EXPECT_EQ(static_cast<uint32_t>(*flow.GetCountPtr()), 0x80000000u);
    ASSERT_TRUE(flow.Truncate(static_cast<int>(0xFFFFFFFFu)));
    EXPECT_EQ(static_cast<uint32_t>(flow.Append(nullptr, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(flow.GetCount(), 0);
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
    EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(7, 0x80000000u));
}

using CQuarnUserFlowDeathTest = ::testing::Test;

TEST(CQuarnUserFlowDeathTest, SymbolicLinkIsNeverFollowed)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    CTempDir dir;
    WriteFile(dir.File("target"), Header(1, 99));
    std::error_code made;
    std::filesystem::create_symlink(dir.File("target"), dir.File("Private.con"), made);
    if (made)
        GTEST_SKIP() << "no symbolic links here: " << made.message();
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(2, 1);
            CQuarnUserFlow flow;
            flow.Open("Private", dir.Prefix().c_str(), false);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:can not open CFlow file in line 332");
    EXPECT_EQ(ReadFile(dir.File("target")), Header(1, 99));
}

TEST(CQuarnUserFlowDeathTest, OnlyRegularFilesAreFlowFiles)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    CTempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("Private.con")));
    std::vector<const char*> names = {"Private"};
#ifndef _WIN32
    // A named pipe in the file system: POSIX only.
    ASSERT_EQ(mkfifo(dir.File("Public.con").c_str(), 0600), 0);
    names.push_back("Public");
#endif
    for (const char* name : names)
        EXPECT_EXIT(
            {
                fflush(stdout);
                dup2(2, 1);
                CQuarnUserFlow flow;
                flow.Open(name, dir.Prefix().c_str(), true);
            },
            ::testing::ExitedWithCode(1), "RuntimeError:can not open CFlow file in line 332")
            << name;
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

// A process that dies right after counting (no destructor, no close) leaves
// every count it made in the file, for the next process to resume from.
// Linux only: the child is killed by a signal and must share the test's
// directory (a forked child); a Windows death test starts a new process.
#ifndef _WIN32
TEST(CQuarnUserFlowDeathTest, CountsOutliveAProcessThatDies)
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
            flow.SetCommPhaseNo(4);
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

// Another process cuts the file below its header while the flow holds it
// open (an operator emptying the flow files while a client runs). The next
// change finds it so: the flow restarts at phase 0 and count 0, as for a
// header no login can resume from, with one line naming the file, and then
// makes the change asked for; the package being counted belongs to the count
// that was cut off and is not counted again. Later changes go on normally.
TEST(CQuarnUserFlowTest, AFileCutBelowItsHeaderRestartsTheFlow)
{
    struct TCase
    {
        const char* what;
        long keep; // bytes left by the cut; -1: emptied by an open that truncates
        std::function<void(CQuarnUserFlow&)> change;
        uint16_t phase;
        uint32_t count;
    };
    const TCase cases[] = {
        {"emptied, then a package", -1, [](CQuarnUserFlow& f) { f.Append(nullptr, 0); }, 0, 0},
        {"cut to 0 bytes, then a package", 0, [](CQuarnUserFlow& f) { f.Append(nullptr, 0); }, 0, 0},
        {"cut to 5 bytes, then a package", 5, [](CQuarnUserFlow& f) { f.Append(nullptr, 0); }, 0, 0},
        {"emptied, then a count set", -1, [](CQuarnUserFlow& f) { EXPECT_TRUE(f.Truncate(20)); }, 0, 20},
        {"emptied, then another phase", -1, [](CQuarnUserFlow& f) { f.SetCommPhaseNo(9); }, 9, 0},
        {"emptied, then a login asks", -1, [](CQuarnUserFlow& f) { EXPECT_EQ(f.GetResumeCount(), 0); }, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        std::string path = dir.File("Private.con");
        WriteFile(path, Header(7, 41));
        CQuarnUserFlow flow;
        flow.Open("Private", dir.Prefix().c_str(), true);
        EXPECT_EQ(flow.Append(nullptr, 0), 41);
        ASSERT_EQ(ReadFile(path), Header(7, 42));

        if (c.keep < 0)
            std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        else
            std::filesystem::resize_file(path, static_cast<uintmax_t>(c.keep));
        testing::internal::CaptureStdout();
        c.change(flow);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(flow.GetCommPhaseNo(), c.phase);
        EXPECT_EQ(static_cast<uint32_t>(flow.GetCount()), c.count);
        EXPECT_EQ(ReadFile(path), Header(c.phase, c.count));
        EXPECT_EQ(Occurrences(printed, "\n"), 1u) << printed;
        EXPECT_EQ(Occurrences(printed, FlowPathText(path)), 1u) << printed;

        testing::internal::CaptureStdout();
        EXPECT_EQ(static_cast<uint32_t>(flow.Append(nullptr, 0)), c.count);
        EXPECT_EQ(ReadFile(path), Header(c.phase, c.count + 1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}
