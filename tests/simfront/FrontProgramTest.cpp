// The simulated fronts as the programs a user starts (simfront, mdfront),
// and the test front's (testfront): options they cannot serve with are
// refused with a line and a non-zero exit, numbers up to their limits are
// taken, every refusal line carries the system's reason, the fronts serve
// and stop under a small stack limit, a front whose standard output nobody
// reads still serves and stops on SIGTERM, and a journal write that fails
// stops simfront with the reason.

#include "simfront/CFrontProgram.h"
#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "support/LoopbackListener.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/Wait.h"

#include "platform/SocketApi.h"

#include "tools/simfront/CSimJournal.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/simfront/SimFrontCodes.h"
#include "tools/simfront/SimFrontErrors.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/UserMessageTids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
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
    const char* line; // what the refusal says: the program's name, then the reason
};

void PrintTo(const TOptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrontProgramOptions : public ::testing::TestWithParam<TOptionCase>
{
};

const char kTestFrontPush[] = "testfront: --push is TOPIC:RATE:COUNT[:TID[:BYTES]]: TOPIC 0 to 65535, RATE a decimal "
                              "number 0 or more (as 2 or 0.5), COUNT 0 to 4294967295, TID hexadecimal up to "
                              "FFFFFFFF, BYTES 0 to 4000";
const char kTestFrontPort[] = "testfront: --port is a number from 0 to 65535";
const char kTestFrontAnnounce[] = "testfront: --announce is a number of seconds from 0 to 4294967295";
const char kTestFrontCompress[] = "testfront: --plain and --zerorun exclude each other: give one of them";
const char kSimFrontPort[] = "simfront: --port is a number from 0 to 65535";
const char kSimFrontDay[] = "simfront: --trading-day is a day of the calendar, YYYYMMDD";
const char kMdFrontPort[] = "mdfront: --port is a number from 0 to 65535";
const char kMdFrontInterval[] = "mdfront: --interval is a number of milliseconds from 10 to 3600000";

} // namespace

TEST_P(FrontProgramOptions, AreRefusedWithALine)
{
    const TOptionCase& c = GetParam();
    std::string errors;
    EXPECT_EQ(RunToEnd(c.argv, &errors), 2) << errors;
    // The reason, then where the usage is: no usage that scrolls the reason
    // away.
    const std::string line = c.line;
    const std::string program = line.substr(0, line.find(':'));
    EXPECT_EQ(errors, line + "\n" + program + ": run " + program + " --help for the usage\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontProgramOptions,
    ::testing::Values(
        TOptionCase{"SimFrontMonth13", {kSimFront, "--user", "u:p", "--trading-day", "20241399"}, kSimFrontDay},
        TOptionCase{
            "SimFrontFebruary29OfACommonYear", {kSimFront, "--user", "u:p", "--trading-day", "20230229"}, kSimFrontDay},
        TOptionCase{"SimFrontDay0", {kSimFront, "--user", "u:p", "--trading-day", "20240100"}, kSimFrontDay},
        TOptionCase{"SimFrontUserTwice",
                    {kSimFront, "--user", "alice:one", "--user", "alice:two"},
                    "simfront: --user alice is given twice"},
        TOptionCase{"SimFrontEmptyPort", {kSimFront, "--user", "u:p", "--port", ""}, kSimFrontPort},
        TOptionCase{"SimFrontPortAfterASpace", {kSimFront, "--user", "u:p", "--port", " 5"}, kSimFrontPort},
        TOptionCase{"SimFrontPortWithAPlus", {kSimFront, "--user", "u:p", "--port", "+5"}, kSimFrontPort},
        TOptionCase{"SimFrontPortMinusZero", {kSimFront, "--user", "u:p", "--port", "-0"}, kSimFrontPort},
        TOptionCase{"SimFrontUserWithoutAName",
                    {kSimFront, "--user", ":p"},
                    "simfront: --user is NAME:PASSWORD (name 1 to 15, password up to 40 characters)"},
        TOptionCase{"SimFrontBrokerOf11",
                    {kSimFront, "--user", "u:p", "--broker", "12345678901"},
                    "simfront: --broker is 1 to 10 characters"},
        TOptionCase{"SimFrontAppType5",
                    {kSimFront, "--user", "u:p", "--app-type", "5"},
                    "simfront: --app-type is 1, 2, 3 or 4"},
        TOptionCase{"SimFrontUnknownOption",
                    {kSimFront, "--user", "u:p", "--colour"},
                    "simfront: unknown or incomplete option --colour"},
        TOptionCase{"SimFrontNoUser", {kSimFront}, "simfront: give at least one --user"},
        TOptionCase{"SimFrontEmptyJournal",
                    {kSimFront, "--user", "u:p", "--journal", ""},
                    "simfront: --journal is a file's name, not empty"},
        TOptionCase{"MdFrontMonth13",
                    {kMdFront, "--trading-day", "20241399"},
                    "mdfront: --trading-day is a day of the calendar, YYYYMMDD"},
        TOptionCase{"MdFrontEmptyPort", {kMdFront, "--port", ""}, kMdFrontPort},
        TOptionCase{"MdFrontPortWithAPlus", {kMdFront, "--port", "+5"}, kMdFrontPort},
        TOptionCase{"MdFrontPortInHexadecimal", {kMdFront, "--port", "0x10"}, kMdFrontPort},
        TOptionCase{"MdFrontInterval5", {kMdFront, "--interval", "5"}, kMdFrontInterval},
        TOptionCase{"MdFrontInterval0", {kMdFront, "--interval", "0"}, kMdFrontInterval},
        TOptionCase{"MdFrontIntervalBeyondAnHour", {kMdFront, "--interval", "3600001"}, kMdFrontInterval},
        TOptionCase{"MdFrontIntervalAfterASpace", {kMdFront, "--interval", " 200"}, kMdFrontInterval},
        TOptionCase{
            "MdFrontIncompleteOption", {kMdFront, "--interval"}, "mdfront: unknown or incomplete option --interval"},
        TOptionCase{
            "TestFrontUnknownOption", {kTestFront, "--colour"}, "testfront: unknown or incomplete option --colour"},
        TOptionCase{"TestFrontBadPush", {kTestFront, "--push", "3:10"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateNegative", {kTestFront, "--push", "3:-10:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateNotANumber", {kTestFront, "--push", "3:nan:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateInHexadecimal", {kTestFront, "--push", "3:0x10:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateWithAnExponent", {kTestFront, "--push", "3:1e3:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateInfinite", {kTestFront, "--push", "3:inf:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateWithAPlus", {kTestFront, "--push", "3:+10:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateAfterASpace", {kTestFront, "--push", "3: 10:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushRateWithoutDigitsAfterItsPoint", {kTestFront, "--push", "3:10.:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushCountWithAPlus", {kTestFront, "--push", "3:10:+100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushTidAfterASpace", {kTestFront, "--push", "3:10:100: F103"}, kTestFrontPush},
        TOptionCase{"TestFrontPushCountNegative", {kTestFront, "--push", "3:10:-1"}, kTestFrontPush},
        TOptionCase{"TestFrontPushTopicBeyond65535", {kTestFront, "--push", "65536:10:100"}, kTestFrontPush},
        TOptionCase{"TestFrontPushTidNotHexadecimal", {kTestFront, "--push", "3:10:100:F10G"}, kTestFrontPush},
        TOptionCase{"TestFrontPushBytesBeyond4000", {kTestFront, "--push", "3:10:100:F103:4001"}, kTestFrontPush},
        TOptionCase{"TestFrontPushTextAfterANumber", {kTestFront, "--push", "3:10:100x"}, kTestFrontPush},
        TOptionCase{"TestFrontPushSixPieces", {kTestFront, "--push", "3:10:100:F103:383:1"}, kTestFrontPush},
        TOptionCase{"TestFrontPortBeyond65535", {kTestFront, "--port", "70000"}, kTestFrontPort},
        TOptionCase{"TestFrontPortNotANumber", {kTestFront, "--port", "abc"}, kTestFrontPort},
        TOptionCase{"TestFrontPortNegative", {kTestFront, "--port", "-1"}, kTestFrontPort},
        TOptionCase{"TestFrontPortTextAfterTheNumber", {kTestFront, "--port", "17001x"}, kTestFrontPort},
        TOptionCase{"TestFrontPortAfterASpace", {kTestFront, "--port", " 5"}, kTestFrontPort},
        TOptionCase{"TestFrontPortWithAPlus", {kTestFront, "--port", "+5"}, kTestFrontPort},
        TOptionCase{"TestFrontPlainWithZerorun", {kTestFront, "--plain", "--zerorun"}, kTestFrontCompress},
        TOptionCase{"TestFrontZerorunWithPlain", {kTestFront, "--zerorun", "--no-echo", "--plain"}, kTestFrontCompress},
        TOptionCase{"TestFrontAnnounceNegative", {kTestFront, "--announce", "-3"}, kTestFrontAnnounce},
        TOptionCase{"TestFrontAnnounceBeyond32Bits", {kTestFront, "--announce", "4294967296"}, kTestFrontAnnounce},
        TOptionCase{"TestFrontAnnounceWithAPlus", {kTestFront, "--announce", "+3"}, kTestFrontAnnounce},
        TOptionCase{
            "TestFrontIncompleteOption", {kTestFront, "--port"}, "testfront: unknown or incomplete option --port"}),
    [](const ::testing::TestParamInfo<TOptionCase>& info) { return std::string(info.param.name); });

TEST(FrontProgram, ALeapDayIsATradingDay)
{
    CFrontProgram program;
    ASSERT_TRUE(program.Start({kSimFront, "--user", "u:p", "--trading-day", "20240229"}));
    EXPECT_EQ(program.Address().rfind("tcp://127.0.0.1:", 0), 0u) << program.Errors();
}

namespace {

// The first bytes the front at the port sends a new connection (fewer when
// it closes or the wait's cap passes).
std::string FirstBytes(int port, size_t count)
{
    std::string bytes;
    const int fd = SocketOpen(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return bytes;
    sockaddr_storage address;
    const socklen_t length = kqtest::LoopbackAddress(false, port, &address);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
        kqtest::WaitUntil([&] {
            TSocketWait wait = {fd, kSocketReadable, 0};
            if (SocketWait(&wait, 1, 10) <= 0)
                return false;
            char buffer[64];
            const ssize_t n = SocketRecv(fd, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
            if (n <= 0)
                return true;
            bytes.append(buffer, static_cast<size_t>(n));
            return bytes.size() >= count;
        });
    CloseSocket(fd);
    return bytes;
}

} // namespace

// The test front takes each number up to the limit of its range: the
// interval it announces goes out as given (the first unit a client reads),
// and a push with a hexadecimal TID and a rate below one a second starts.
TEST(FrontProgram, TheTestFrontTakesNumbersUpToTheirLimits)
{
    CFrontProgram program;
    ASSERT_TRUE(program.Start({kTestFront, "--announce", "4294967295", "--push", "65535:0.5:4294967295:F101:4000"}));
    const std::string address = program.Address();
    ASSERT_EQ(address.rfind("tcp://127.0.0.1:", 0), 0u) << program.Errors();
    const int port = std::stoi(address.substr(address.rfind(':') + 1));
    const std::string announced = CTestFrontCodec::EncodeHeartbeatInterval(4294967295u);
    EXPECT_EQ(FirstBytes(port, announced.size()), announced) << program.Errors();
}

// The market-data front takes the shortest and the longest interval its
// usage names, as given.
TEST(FrontProgram, TheMdFrontTakesIntervalsFrom10MillisecondsToAnHour)
{
    for (const char* interval : {"10", "3600000"}) {
        CFrontProgram program;
        ASSERT_TRUE(program.Start({kMdFront, "--interval", interval}));
        EXPECT_EQ(program.Address().rfind("tcp://127.0.0.1:", 0), 0u) << program.Errors();
        const std::string line = std::string("an update every ") + interval + " ms\n";
        EXPECT_TRUE(kqtest::WaitUntil([&] { return program.Errors().find(line) != std::string::npos; }))
            << program.Errors();
    }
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

// A file-size limit that cuts the journal's header: the front does not
// start, with the reason; started again without the limit it starts that
// journal anew, with a line that says so.
TEST(FrontProgram, AJournalHeaderCutShortIsStartedAnewWithALine)
{
    CTempDir dir;
    const std::string journal = dir.File("returns.journal");
    const std::vector<std::string> argv = {kSimFront,  "--user",    "u1:secret-1", "--trading-day",
                                           "20240910", "--journal", journal};
    {
        CFrontProgram program;
        ASSERT_TRUE(program.Start(argv, {{RLIMIT_FSIZE, 10}}));
        int status = -1;
        ASSERT_TRUE(program.WaitExit(&status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << program.Errors();
        EXPECT_NE(program.Errors().find("simfront: cannot write the journal " + journal + ": File too large\n"),
                  std::string::npos)
            << program.Errors();
    }
    CFrontProgram program;
    ASSERT_TRUE(program.Start(argv));
    ASSERT_FALSE(program.Address().empty()) << program.Errors();
    // Standard error is read by a thread of its own: its lines come when they come.
    const std::string line = "simfront: the journal " + journal +
                             " held 10 byte(s) of a header cut short (a write the front did not finish) and no "
                             "return: started anew\n";
    EXPECT_TRUE(kqtest::WaitUntil([&] { return program.Errors().find(line) != std::string::npos; }))
        << program.Errors();
}

// The start of another trading day's header and nothing more is a journal
// of that day whose header's write did not finish: the front does not
// start, and its line says what the file is.
TEST(FrontProgram, AJournalHeaderOfAnotherDayCutShortIsRefusedWithALineThatSaysSo)
{
    CTempDir dir;
    const std::string journal = dir.File("returns.journal");
    WriteFile(journal, "KQSIMJ1\n202408");
    std::string errors;
    EXPECT_EQ(
        RunToEnd({kSimFront, "--user", "u1:secret-1", "--trading-day", "20240910", "--journal", journal}, &errors), 1);
    EXPECT_EQ(errors, "simfront: the file " + journal +
                          " is a journal of another trading day whose header was cut short (14 of its 16 bytes, a "
                          "write the front did not finish; its day begins 202408, and it holds no return): it is "
                          "left as it is; move it away or give --journal a new file\n");
    EXPECT_EQ(ReadFile(journal), "KQSIMJ1\n202408");
}

namespace {

// What a client holds of its returns: every return by its text, and the
// owners of each number the front gives (each must have one).
struct TSeenReturns
{
    std::set<std::string> keys;
    std::map<std::string, std::set<std::string>> orderSysIds; // -> OrderRef
    std::map<std::string, std::set<std::string>> tradeIds;    // -> OrderSysID
    std::map<int, std::set<std::string>> sequences;           // -> "order N" or "trade N"

    void Add(const CZEBOrderField& o)
    {
        keys.insert(std::string(o.TradingDay) + " order " + o.OrderSysID + " " + o.OrderStatus);
        orderSysIds[o.OrderSysID].insert(o.OrderRef);
        sequences[o.SequenceNo].insert(std::string("order ") + o.OrderSysID);
    }
    void Add(const CZEBTradeField& t)
    {
        keys.insert(std::string(t.TradingDay) + " trade " + t.TradeID);
        tradeIds[t.TradeID].insert(t.OrderSysID);
        sequences[t.SequenceNo].insert(std::string("trade ") + t.TradeID);
    }
    void Add(const CSimFrontClient& client)
    {
        for (const TRecordedUserCall& call : client.Calls("OnRtnOrder"))
            Add(call.FieldAs<CZEBOrderField>());
        for (const TRecordedUserCall& call : client.Calls("OnRtnTrade"))
            Add(call.FieldAs<CZEBTradeField>());
    }
};

template <class TMap>
std::vector<std::string> GivenTwice(const TMap& numbers, const char* what)
{
    std::vector<std::string> twice;
    for (const auto& n : numbers)
        if (n.second.size() != 1)
            twice.push_back(std::string(what) + " " + testing::PrintToString(n.first));
    return twice;
}

// Sends a query until the library takes it (one a second), then waits for
// its last answer.
template <class TApi, class TQuery>
bool Query(CSimFrontClient& client, int (TApi::*send)(TQuery*, int), int requestId, const std::string& answer)
{
    TQuery query;
    std::memset(&query, 0, sizeof(query));
    int rc = -3;
    return kqtest::WaitUntil([&] { return (rc = (client.Api()->*send)(&query, requestId)) != -3; }) && rc == 0 &&
           client.WaitUntilLast(answer);
}

} // namespace

// Under a file-size limit the journal fails in the middle of a run of
// filled orders, at one of the three returns of an order: every return the
// client received is in the journal (each is written before it is sent),
// the order whose returns cannot all be written is refused and none of them
// is sent (an order that fills at once is kept whole or not at all, its
// acceptance with its trade and final return), and the front started again
// on the same day with that journal (and no limit) gives no OrderSysID,
// TradeID or SequenceNo a second time, resumes the client's private topic
// past what it holds, and holds every fill the client saw in its trades,
// position and account, and each order's state as its fill.
struct TJournalLimitCase
{
    const char* name;
    // The limit falls in the third order's return of that place (0 its
    // first order return, 1 its trade, 2 its final order return): each
    // order's returns take 752, 413 and 748 bytes after the 16 of the
    // header.
    rlim_t limit;
    int place;
};

void PrintTo(const TJournalLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrontProgramJournalLimit : public ::testing::TestWithParam<TJournalLimitCase>
{
};

TEST_P(FrontProgramJournalLimit, HoldsEveryReturnSentAndARestartNumbersNoneAgain)
{
    const TJournalLimitCase& c = GetParam();
    const char kDay[] = "20240910";
    CTempDir dir;
    const std::string journal = dir.File("returns.journal");
    CTempDir clientDir;
    TSeenReturns seen;
    int refused = 0;
    {
        CFrontProgram program;
        // Room for the header and a few orders' returns, the last one cut.
        ASSERT_TRUE(program.Start({kSimFront, "--user", "u1:secret-1", "--trading-day", kDay, "--journal", journal},
                                  {{RLIMIT_FSIZE, c.limit}}));
        const std::string address = program.Address();
        ASSERT_FALSE(address.empty()) << program.Errors();
        CSimFrontClient client(clientDir.Prefix(), address, 1, "u1");
        ASSERT_TRUE(client.Authenticate(1, 11));
        ASSERT_TRUE(client.LogIn(1));
        // Filled buys, one at a time, until the front goes.
        auto refusals = [&client] {
            int n = 0;
            for (const TRecordedUserCall& call : client.Calls("OnRspInputOrder"))
                n += call.RspInfo.ErrorID != 0 ? 1 : 0;
            return n;
        };
        const int kOrders = 100;
        int order = 1;
        for (; order <= kOrders && client.Count("OnFrontDisconnected") == 0; ++order) {
            ASSERT_TRUE(client.BuyAtTheAsk(order));
            ASSERT_TRUE(kqtest::WaitUntil([&] {
                return client.Returns() >= 3 * order || refusals() > 0 || client.Count("OnFrontDisconnected") > 0;
            }));
            if (refusals() > 0 || client.Returns() < 3 * order)
                break; // the front stops
        }
        ASSERT_LE(order, kOrders) << "the journal never failed";
        EXPECT_EQ(order, 3) << "the limit no longer falls in the third order";
        int status = -1;
        ASSERT_TRUE(program.WaitExit(&status)) << "the front went on without its journal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << program.Errors();
        EXPECT_NE(program.Errors().find("simfront: cannot write the journal " + journal + ": File too large"),
                  std::string::npos)
            << program.Errors();
        ASSERT_TRUE(client.WaitFor("OnFrontDisconnected", 1));
        seen.Add(client);
        EXPECT_EQ(client.Returns(), 6) << "a return of the order the journal could not hold whole was sent";
        // The answers the front gave: each order accepted had its returns
        // kept; a refusal names the journal.
        for (const TRecordedUserCall& call : client.Calls("OnRspInputOrder")) {
            if (call.RspInfo.ErrorID == 0)
                continue;
            EXPECT_EQ(call.RspInfo.ErrorID, simfront::kJournalFailed.id);
            ++refused;
        }
        EXPECT_EQ(refused, 1);
    }

    // Every return the client received is in the journal.
    {
        CSimJournal read;
        std::vector<TSimJournalEntry> entries;
        ASSERT_TRUE(read.Open(journal, kDay, &entries)) << read.GetProblem();
        EXPECT_TRUE(read.GetNotices().empty()) << "the failed write was not cut off: " << read.GetNotices()[0];
        // The third order's records take as many bytes as the second's, the
        // last three of the journal (the limit counts from the file's start).
        const std::string bytes = ReadFile(journal);
        std::vector<size_t> ends;
        for (size_t pos = 16; pos + 4 <= bytes.size();) {
            pos += 4 + CTestFrontCodec::GetU32(bytes.data() + pos);
            ends.push_back(pos);
        }
        ASSERT_EQ(ends.size(), 6u);
        ASSERT_GE(static_cast<size_t>(c.limit), bytes.size());
        const size_t into = static_cast<size_t>(c.limit) - bytes.size();
        const int place = into < ends[3] - ends[2]   ? 0
                          : into < ends[4] - ends[2] ? 1
                          : into < ends[5] - ends[2] ? 2
                                                     : 3;
        EXPECT_EQ(place, c.place) << "the limit no longer falls where the case says";
        TSeenReturns kept;
        for (const TSimJournalEntry& entry : entries) {
            CZEBOrderField o;
            CZEBTradeField t;
            if (entry.package.tid == TID_RtnOrder && testfront::Unpack(g_CZEBOrderFieldDescribe, entry.package, &o))
                kept.Add(o);
            else if (entry.package.tid == TID_RtnTrade &&
                     testfront::Unpack(g_CZEBTradeFieldDescribe, entry.package, &t))
                kept.Add(t);
        }
        for (const std::string& key : seen.keys)
            EXPECT_EQ(kept.keys.count(key), 1u) << key << " was sent but is not in the journal";
    }

    // Started again: the same client (its count on its flow path) resumes,
    // and new orders get numbers of their own.
    CFrontProgram program;
    ASSERT_TRUE(program.Start({kSimFront, "--user", "u1:secret-1", "--trading-day", kDay, "--journal", journal}));
    const std::string address = program.Address();
    ASSERT_FALSE(address.empty()) << program.Errors();
    CSimFrontClient client(clientDir.Prefix(), address, 1, "u1");
    ASSERT_TRUE(client.Authenticate(1, 12));
    ASSERT_TRUE(client.LogIn(1));
    for (int order = 1001; order <= 1003; ++order)
        ASSERT_TRUE(client.BuyAtTheAsk(order));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return client.Count("OnRtnTrade") >= 3 && client.Count("OnRtnOrder") >= 6; }))
        << "the returns of the new orders did not all arrive";
    seen.Add(client);
    for (const std::vector<std::string>& twice :
         {GivenTwice(seen.orderSysIds, "OrderSysID"), GivenTwice(seen.tradeIds, "TradeID"),
          GivenTwice(seen.sequences, "SequenceNo")})
        EXPECT_TRUE(twice.empty()) << testing::PrintToString(twice);

    // Every fill the client saw is in the trades, the position and the account.
    ASSERT_TRUE(Query(client, &CQuarnWevoUserApiImpl::ReqQryTrade, 20, "OnRspQryTrade"));
    std::set<std::string> trades;
    for (const TRecordedUserCall& call : client.Calls("OnRspQryTrade"))
        if (call.bHasField)
            trades.insert(call.FieldAs<CZEBTradeField>().TradeID);
    for (const auto& trade : seen.tradeIds)
        EXPECT_EQ(trades.count(trade.first), 1u) << "trade " << trade.first << " is not in the trades";
    ASSERT_TRUE(Query(client, &CQuarnWevoUserApiImpl::ReqQryInvestorPosition, 21, "OnRspQryInvestorPosition"));
    int position = 0;
    for (const TRecordedUserCall& call : client.Calls("OnRspQryInvestorPosition"))
        position += call.bHasField ? call.FieldAs<CZEBInvestorPositionField>().Position : 0;
    EXPECT_EQ(position, static_cast<int>(trades.size()));
    ASSERT_TRUE(Query(client, &CQuarnWevoUserApiImpl::ReqQryTradingAccount, 22, "OnRspQryTradingAccount"));
    const CZEBTradingAccountField account =
        client.Calls("OnRspQryTradingAccount").back().FieldAs<CZEBTradingAccountField>();
    // Each fill a buy of one 10007001 (multiple 10000) at the ask.
    EXPECT_NEAR(account.Available, 1000000.0 - static_cast<double>(trades.size()) * 0.1510 * 10000, 1e-6);
    // Each order all traded when it has a trade, else still queueing.
    std::set<std::string> tradedOrders;
    for (const TRecordedUserCall& call : client.Calls("OnRspQryTrade"))
        if (call.bHasField)
            tradedOrders.insert(call.FieldAs<CZEBTradeField>().OrderSysID);
    ASSERT_TRUE(Query(client, &CQuarnWevoUserApiImpl::ReqQryOrder, 23, "OnRspQryOrder"));
    size_t orders = 0;
    for (const TRecordedUserCall& call : client.Calls("OnRspQryOrder")) {
        if (!call.bHasField)
            continue;
        const CZEBOrderField order = call.FieldAs<CZEBOrderField>();
        ++orders;
        EXPECT_EQ(order.OrderStatus,
                  tradedOrders.count(order.OrderSysID) != 0 ? simfront::kStatusAllTraded : simfront::kStatusQueueing)
            << "order " << order.OrderSysID;
    }
    EXPECT_EQ(orders, seen.orderSysIds.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontProgramJournalLimit,
                         ::testing::Values(TJournalLimitCase{"InTheOrdersFirstReturn", 4000, 0},
                                           TJournalLimitCase{"InItsTrade", 4700, 1},
                                           TJournalLimitCase{"InItsFinalReturn", 5300, 2}),
                         [](const ::testing::TestParamInfo<TJournalLimitCase>& info) {
                             return std::string(info.param.name);
                         });
