// The simulated fronts as the programs a user starts (simfront, mdfront):
// options they cannot serve with are refused with a line and a non-zero
// exit, every refusal line carries the system's reason, the fronts serve
// and stop under a small stack limit, a front whose standard output nobody
// reads still serves and stops on SIGTERM, and a journal write that fails
// stops simfront with the reason.

#include "simfront/CFrontProgram.h"
#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/ScopedEnvironmentVariable.h"

#include "tools/simfront/CSimJournal.h"
#include "tools/simfront/CSimTradingFront.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kSimFront = KQ_SIMFRONT_PROGRAM;
const std::string kMdFront = KQ_MDFRONT_PROGRAM;
const std::string kTestFront = KQ_TESTFRONT_PROGRAM;

// Runs the program to its end: its exit status and standard error.
int RunToEnd(const std::vector<std::string>& argv, std::string* errors)
{
    CFrontProgram program;
    int status = -1;
    if (!program.Start(argv) || !program.WaitExit(&status))
        return -1;
    *errors = program.Errors();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TOptionCase
{
    const char* name;
    std::vector<std::string> argv;
    const char* line; // what the refusal says
};

void PrintTo(const TOptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrontProgramOptions : public ::testing::TestWithParam<TOptionCase>
{
};

} // namespace

TEST_P(FrontProgramOptions, AreRefusedWithALine)
{
    const TOptionCase& c = GetParam();
    std::string errors;
    EXPECT_EQ(RunToEnd(c.argv, &errors), 2) << errors;
    EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontProgramOptions,
                         ::testing::Values(TOptionCase{"SimFrontMonth13",
                                                       {kSimFront, "--user", "u:p", "--trading-day", "20241399"},
                                                       "simfront: the trading day is a day of the calendar, YYYYMMDD"},
                                           TOptionCase{"SimFrontFebruary29OfACommonYear",
                                                       {kSimFront, "--user", "u:p", "--trading-day", "20230229"},
                                                       "simfront: the trading day is a day of the calendar"},
                                           TOptionCase{"SimFrontDay0",
                                                       {kSimFront, "--user", "u:p", "--trading-day", "20240100"},
                                                       "simfront: the trading day is a day of the calendar"},
                                           TOptionCase{"SimFrontUserTwice",
                                                       {kSimFront, "--user", "alice:one", "--user", "alice:two"},
                                                       "simfront: the user alice is given twice"},
                                           TOptionCase{"SimFrontEmptyPort",
                                                       {kSimFront, "--user", "u:p", "--port", ""},
                                                       "simfront: the port is a number from 0 to 65535"},
                                           TOptionCase{"MdFrontMonth13",
                                                       {kMdFront, "--trading-day", "20241399"},
                                                       "mdfront: the trading day is a day of the calendar, YYYYMMDD"},
                                           TOptionCase{"MdFrontEmptyPort",
                                                       {kMdFront, "--port", ""},
                                                       "mdfront: the port is a number from 0 to 65535"}),
                         [](const ::testing::TestParamInfo<TOptionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FrontProgram, ALeapDayIsATradingDay)
{
    CFrontProgram program;
    ASSERT_TRUE(program.Start({kSimFront, "--user", "u:p", "--trading-day", "20240229"}));
    EXPECT_EQ(program.Address().rfind("tcp://127.0.0.1:", 0), 0u) << program.Errors();
}

TEST(FrontProgram, RefusalLinesCarryTheSystemsReason)
{
    // A port in use.
    TSimFrontOptions options;
    options.users["u"] = "p";
    CSimTradingFront taken(options, nullptr);
    ASSERT_TRUE(taken.Start());
    const std::string port = std::to_string(taken.GetTradingFront()->GetFront()->GetPort());
    std::string errors;
    EXPECT_EQ(RunToEnd({kSimFront, "--user", "u:p", "--port", port}, &errors), 1);
    EXPECT_NE(errors.find("simfront: cannot listen on port " + port + ": Address already in use\n"), std::string::npos)
        << errors;
    EXPECT_EQ(RunToEnd({kMdFront, "--port", port}, &errors), 1);
    EXPECT_NE(errors.find("mdfront: cannot listen on port " + port + ": Address already in use\n"), std::string::npos)
        << errors;
    EXPECT_EQ(RunToEnd({kTestFront, "--port", port}, &errors), 1);
    EXPECT_NE(errors.find("testfront: cannot listen on port " + port + ": Address already in use\n"), std::string::npos)
        << errors;

    // A journal that cannot be made, and one another front holds.
    CTempDir dir;
    const std::string missing = dir.File("no-such-dir/returns.journal");
    EXPECT_EQ(RunToEnd({kSimFront, "--user", "u:p", "--journal", missing}, &errors), 1);
    EXPECT_NE(errors.find("simfront: cannot open the journal " + missing + ": No such file or directory\n"),
              std::string::npos)
        << errors;
    const std::string held = dir.File("returns.journal");
    CSimJournal holder;
    std::vector<TSimJournalEntry> read;
    ASSERT_TRUE(holder.Open(held, "20240910", &read));
    EXPECT_EQ(RunToEnd({kSimFront, "--user", "u:p", "--trading-day", "20240910", "--journal", held}, &errors), 1);
    EXPECT_NE(errors.find("simfront: the journal " + held + " is in use by another front"), std::string::npos)
        << errors;
}

// The fronts' threads get the libraries' stack floor, whatever the stack
// limit the program starts with (which the system's threads would take:
// 48 KiB is less than the fronts' threads use, and leaves room for the main
// thread's frames in a sanitizer build). The limit holds the program's
// environment as well: the fronts get the kit's fixed environment whatever
// the test's own, here one that would leave the main thread 8 KiB.
TEST(FrontProgram, FrontsServeAndStopUnderASmallStackLimit)
{
    const size_t kLimit = 48 * 1024;
    const std::vector<CFrontProgram::TLimit> smallStack = {{RLIMIT_STACK, kLimit}};
    const kqtest::CScopedEnvironmentVariable large("KQ_TEST_LARGE_VARIABLE",
                                                   std::string(kLimit - 8 * 1024, 'x').c_str());
    {
        CFrontProgram program;
        ASSERT_TRUE(program.Start({kSimFront, "--user", "u1:secret-1"}, smallStack));
        const std::string address = program.Address();
        ASSERT_FALSE(address.empty()) << program.Errors();
        CTempDir dir;
        CSimFrontClient client(dir.Prefix(), address, 0, "u1");
        ASSERT_TRUE(client.Authenticate(1, 11)) << program.Errors();
        ASSERT_TRUE(client.LogIn(1));
        EXPECT_EQ(client.Calls("OnRspUserLogin").back().RspInfo.ErrorID, 0);
        program.Signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(program.WaitExit(&status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program.Errors();
    }
    CFrontProgram program;
    ASSERT_TRUE(program.Start({kMdFront}, smallStack));
    const std::string address = program.Address();
    ASSERT_FALSE(address.empty()) << program.Errors();
    CTempDir dir;
    CSimFrontClient client(dir.Prefix(), address, 0, "u1");
    ASSERT_TRUE(client.LogIn(1)) << program.Errors();
    program.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(program.WaitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program.Errors();
}

// Standard output on a pipe that nobody reads after the address line: once
// the pipe is full the front still serves, and SIGTERM still stops it.
TEST(FrontProgram, AFrontWhoseOutputNobodyReadsServesAndStops)
{
    const size_t kPipe = 4096;
    CFrontProgram program;
    ASSERT_TRUE(program.Start({kSimFront, "--user", "u1:secret-1"}, {}, false, static_cast<int>(kPipe)));
    const std::string address = program.Address();
    ASSERT_FALSE(address.empty()) << program.Errors();
    CTempDir dir;
    CSimFrontClient client(dir.Prefix(), address, 0, "u1");
    ASSERT_TRUE(client.Authenticate(1, 11));
    ASSERT_TRUE(client.LogIn(1));
    // Orders, each logged in four lines of some 80 bytes: far more than the
    // pipe holds. Each is served all the same.
    const int kOrders = 60;
    for (int order = 1; order <= kOrders; ++order) {
        ASSERT_TRUE(client.BuyAtTheAsk(order));
        ASSERT_TRUE(client.WaitFor("OnRtnTrade", order)) << "order " << order << ", unread " << program.UnreadOutput();
    }
    EXPECT_GT(program.UnreadOutput(), 0u);
    program.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(program.WaitExit(&status)) << "SIGTERM did not stop the front";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program.Errors();
    EXPECT_NE(program.Errors().find("simfront: stopped\n"), std::string::npos) << program.Errors();
}

// A return the journal cannot write (here a file-size limit, as a full disk
// would) stops the front with the system's reason and the count kept.
TEST(FrontProgram, AJournalWriteThatFailsStopsTheFrontWithTheReason)
{
    CTempDir dir;
    const std::string journal = dir.File("returns.journal");
    CFrontProgram program;
    ASSERT_TRUE(program.Start({kSimFront, "--user", "u1:secret-1", "--trading-day", "20240910", "--journal", journal},
                              {{RLIMIT_FSIZE, 200}}));
    const std::string address = program.Address();
    ASSERT_FALSE(address.empty()) << program.Errors();
    CTempDir clientDir;
    CSimFrontClient client(clientDir.Prefix(), address, 0, "u1");
    ASSERT_TRUE(client.Authenticate(1, 11));
    ASSERT_TRUE(client.LogIn(1));
    ASSERT_TRUE(client.BuyAtTheAsk(1));
    int status = -1;
    ASSERT_TRUE(program.WaitExit(&status)) << "the front went on without its journal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << program.Errors();
    EXPECT_NE(program.Errors().find("simfront: cannot write the journal " + journal +
                                    ": File too large (it holds 0 return(s) of the day; return 1 and any later "
                                    "are not in it): the front stops\n"),
              std::string::npos)
        << program.Errors();
}
