// The test kit's programs run without a shell (RunProgram): what reaches
// them (arguments, folder, environment, standard input) and what comes
// back (output, errors, status); a whole run of a test program, whose
// death tests' children leave their folders, leaves nothing in its TMPDIR;
// and the servers a test starts end with it, however it ends.

#include "support/CChildProcess.h"
#include "support/CSocksServerProcess.h"
#include "support/CTempDir.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

struct TRunCase
{
    const char* name;
    std::vector<std::string> argv; // "@": the case's folder (below)
    const char* dir;               // "": the test's own
    bool withErrors;
    std::vector<std::string> variables;
    const char* output; // "@": the case's folder; "%": the same without links
    int status;
};

void PrintTo(const TRunCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Expand(const std::string& text, const std::string& folder)
{
    if (text.compare(0, 1, "@") != 0 && text.compare(0, 1, "%") != 0)
        return text;
    std::error_code error;
    return (text[0] == '@' ? folder : std::filesystem::canonical(std::filesystem::path(folder), error).string()) +
           text.substr(1);
}

class RunProgramCase : public ::testing::TestWithParam<TRunCase>
{
};

TEST_P(RunProgramCase, GivesWhatTheProgramPrintsAndItsStatus)
{
    const TRunCase& c = GetParam();
    // A folder whose name a shell would read otherwise.
    CTempDir temp;
    const std::string folder = temp.File("a $HOME 'b' \"c\" ü");
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(folder), error)) << folder;
    std::vector<std::string> argv;
    for (const std::string& a : c.argv)
        argv.push_back(Expand(a, folder));
    // Not passed on: the child's environment is fixed.
    kqtest::CScopedEnvironmentVariable own("KQ_KIT_OWN_VARIABLE", "the test's");
    std::string output = "before|";
    EXPECT_EQ(c.status, kqtest::RunProgram(argv, &output, Expand(c.dir, folder), c.withErrors, c.variables));
    EXPECT_EQ("before|" + Expand(c.output, folder), output);
}

const char* const kShell = "/bin/sh";

INSTANTIATE_TEST_SUITE_P(
    Table, RunProgramCase,
    ::testing::Values(
        TRunCase{"output_and_status", {kShell, "-c", "echo out; echo err >&2; exit 3"}, "", false, {}, "out\n", 3},
        TRunCase{"with_errors", {kShell, "-c", "echo out; echo err >&2; exit 3"}, "", true, {}, "out\nerr\n", 3},
        // Each argument whole, none read by a shell.
        TRunCase{"arguments", {kShell, "-c", "printf '%s|' \"$@\"", "x", "*", "$HOME"}, "", false, {}, "*|$HOME|", 0},
        TRunCase{"argument_folder", {kShell, "-c", "printf '%s' \"$0\"", "@"}, "", false, {}, "@", 0},
        TRunCase{"in_the_folder", {kShell, "-c", "pwd -P"}, "@", false, {}, "%\n", 0},
        TRunCase{"no_such_folder", {kShell, "-c", "echo ran"}, "@/not there", true, {}, "", 127},
        TRunCase{"no_such_program", {"/nonexistent/program"}, "", true, {}, "", 127},
        TRunCase{"killed", {kShell, "-c", "kill -9 $$"}, "", false, {}, "", -1},
        TRunCase{"input_is_empty", {kShell, "-c", "cat; echo end"}, "", false, {}, "end\n", 0},
        TRunCase{"fixed_environment",
                 {kShell, "-c", "printf '%s|%s|%s' \"$LC_ALL\" \"${KQ_KIT_OWN_VARIABLE-unset}\" \"${TMPDIR-unset}\""},
                 "",
                 false,
                 {},
                 "C|unset|unset",
                 0},
        TRunCase{"variables_given",
                 {kShell, "-c", "printf '%s|%s' \"$LC_ALL\" \"$TMPDIR\""},
                 "",
                 false,
                 {"TMPDIR=/a b"},
                 "C|/a b",
                 0}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return info.param.name; });

TEST(RunProgram, NoProgramIsNoStart)
{
    std::string output;
    EXPECT_EQ(-1, kqtest::RunProgram({}, &output));
    EXPECT_EQ(-1, kqtest::RunProgram({""}, &output));
    EXPECT_EQ("", output);
}

// This program's own path.
std::string SelfPath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    path[length] = '\0';
    return path;
}

// A whole run of a test whose death tests' children leave a folder with a
// file each (ChildsTempFolder, TempFolderTest.cpp), in a TMPDIR of its own:
// their folders were there, and nothing is left once the run has ended.
TEST(ChildrenTempFolderRun, LeavesNothingInItsTmpdir)
{
    CTempDir temp;
    const std::string tmpdir = temp.File("tmp ü");
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(tmpdir), error)) << tmpdir;
    std::string output;
    const int status = kqtest::RunProgram(
        {SelfPath(), "--gtest_filter=Styles/ChildsTempFolder.IsInTheFolderTheTestProcessEmpties/threadsafe"}, &output,
        "", true, {"TMPDIR=" + tmpdir});
    ASSERT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
    const std::string said = "child's folder: " + tmpdir + "/kqtest-children-";
    EXPECT_NE(std::string::npos, output.find(said)) << "no child's folder in " << tmpdir << ":\n" << output;
    std::vector<std::string> left;
    for (std::filesystem::directory_iterator it(std::filesystem::path(tmpdir), error), end; !error && it != end;
         it.increment(error))
        left.push_back(it->path().string());
    EXPECT_EQ(std::vector<std::string>(), left) << output;
}

// A server a test started, with the processes it forked, ends with the
// test process however that ends (Ctrl-C, SIGTERM, a ctest time-out's
// SIGKILL), and its folder goes: the test process here is a death test's
// child, which starts the server, says its group and folder, and is ended
// by the signal.
enum EServer
{
    // A listener of our own that forks a helper, in a CChildProcess.
    FORKING_LISTENER,
    DANTED,
    MICROSOCKS
};

struct TEndCase
{
    const char* name;
    EServer server;
    int signal;
};

void PrintTo(const TEndCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kInfoVariable = "KQ_KIT_ENDED_TEST_SERVER";

// Python's path; empty when it is not installed.
std::string Python()
{
    return kqtest::CChildProcess::Find("python3", {"/usr/bin/python3"});
}

// Whether the case's server program is there (else why not, in *missing).
bool ServerInstalled(EServer server, std::string* missing)
{
    switch (server) {
    case FORKING_LISTENER:
        *missing = "python3 is not installed";
        return !Python().empty();
    case DANTED:
        *missing = "danted is not installed";
        return !kqtest::CSocksServerProcess::FindDanted().empty();
    case MICROSOCKS:
        *missing = "microsocks is not installed";
        return !kqtest::CSocksServerProcess::FindMicrosocks().empty();
    }
    return false;
}

// The death test's child: starts the server (never destroyed: the process
// ends by the signal), writes "GROUP\nFOLDER\n" to the file the test
// names, and sends itself the signal.
[[noreturn]] void StartServerAndEndBy(const TEndCase& c)
{
    pid_t group = -1;
    std::string folder, error;
    if (c.server == FORKING_LISTENER) {
        auto* process = new kqtest::CChildProcess();
        const std::string python = Python();
        int port = 0;
        const bool started = process->StartOnFreePort(
            [&](int chosen) {
                return std::vector<std::string>{
                    python, "-c",
                    "import os, socket, sys, time\n"
                    "s = socket.socket()\n"
                    "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                    "s.listen()\n"
                    "os.fork()\n"
                    "time.sleep(600)\n",
                    std::to_string(chosen)};
            },
            &port);
        if (started) {
            group = process->Group();
            folder = process->Dir();
        }
        error = process->GetError();
    } else {
        auto* server = new kqtest::CSocksServerProcess();
        if (c.server == DANTED ? server->StartDanted() : server->StartMicrosocks()) {
            group = server->Group();
            folder = server->Dir();
        }
        error = server->GetError();
    }
    if (group <= 0) {
        fprintf(stderr, "the server did not start: %s\n", error.c_str());
        _exit(3);
    }
    {
        std::ofstream info(getenv(kInfoVariable));
        info << group << "\n" << folder << "\n";
    }
    kill(getpid(), c.signal);
    _exit(4);
}

class ServerOfAnEndedTest : public ::testing::TestWithParam<TEndCase>
{
};

TEST_P(ServerOfAnEndedTest, EndsWithItsFolder)
{
    const TEndCase& c = GetParam();
    std::string missing;
    if (!ServerInstalled(c.server, &missing))
        GTEST_SKIP() << missing;
    // (The death test's child runs the test anew: the file is the one its
    // test process named.)
    const char* given = getenv(kInfoVariable);
    CTempDir temp;
    const std::string infoFile = given != nullptr ? given : temp.File("server");
    kqtest::CScopedEnvironmentVariable info(kInfoVariable, infoFile.c_str());
    EXPECT_EXIT(StartServerAndEndBy(c), ::testing::KilledBySignal(c.signal), "");
    std::ifstream in(infoFile);
    pid_t group = -1;
    std::string folder;
    in >> group;
    in.ignore(1);
    std::getline(in, folder);
    ASSERT_GT(group, 0) << "the child said no server";
    ASSERT_FALSE(folder.empty());
    // (The watchdog gives a server 5 s to end on SIGTERM.)
    const bool ended = kqtest::WaitUntil([&] { return !kqtest::GroupIsRunning(group); }, 60000);
    EXPECT_TRUE(ended) << "the server's process group " << group << " still runs";
    std::error_code error;
    const std::filesystem::path path(folder);
    const bool removed = kqtest::WaitUntil([&] { return !std::filesystem::exists(path, error); }, 60000);
    EXPECT_TRUE(removed) << "the server's folder is left: " << folder;
    // (What a failure left, removed.)
    if (!ended)
        kill(-group, SIGKILL);
    if (!removed)
        std::filesystem::remove_all(path, error);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerOfAnEndedTest,
                         ::testing::Values(TEndCase{"listener_sigterm", FORKING_LISTENER, SIGTERM},
                                           TEndCase{"listener_sigint", FORKING_LISTENER, SIGINT},
                                           TEndCase{"listener_sigkill", FORKING_LISTENER, SIGKILL},
                                           TEndCase{"danted_sigterm", DANTED, SIGTERM},
                                           TEndCase{"danted_sigkill", DANTED, SIGKILL},
                                           TEndCase{"microsocks_sigkill", MICROSOCKS, SIGKILL}),
                         [](const ::testing::TestParamInfo<TEndCase>& info) { return info.param.name; });

} // namespace
