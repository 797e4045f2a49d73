// The user API object with a flow path of its own against the simulated
// trading front on loopback: the private topic's returns reach the client
// exactly once across a restart of the front (with a new trading day, or on
// the same day with the front's journal), a later client resumes the topic
// as its resume type asks, and a refused login gets no returns.

#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"

#include "datastruct/DayNumber.h"
#include "tools/simfront/CSimTradingFront.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using kqtest::WaitUntil;

TSimFrontOptions FrontOptions(int port, const char* tradingDay)
{
    TSimFrontOptions options;
    options.port = port;
    options.tradingDay = tradingDay;
    options.users["trader01"] = "secret-1";
    // The clients log in without authenticating first.
    options.strict = false;
    return options;
}

using CClient = CSimFrontClient;

// The 6-byte header of a flow file: phase, count.
std::pair<unsigned, unsigned> FlowHeader(const std::string& file)
{
    unsigned char h[6] = {0};
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f != nullptr) {
        if (std::fread(h, 1, sizeof(h), f) != sizeof(h))
            std::memset(h, 0, sizeof(h));
        std::fclose(f);
    }
    return {unsigned(h[0]) << 8 | h[1], unsigned(h[2]) << 24 | unsigned(h[3]) << 16 | unsigned(h[4]) << 8 | h[5]};
}

} // namespace

// The front goes and comes back on the same port: on the next trading day
// (with nothing of the day before, or with a journal of the day before,
// which is then moved aside) or on the same day with its journal.
struct TRestartCase
{
    const char* name;
    const char* secondDay;
    bool journal;
    unsigned privateCount; // the client's count of the second day at the end
};

void PrintTo(const TRestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class TradingFrontRestart : public ::testing::TestWithParam<TRestartCase>
{
};

TEST_P(TradingFrontRestart, EveryReturnReachesTheClientOnce)
{
    const TRestartCase& c = GetParam();
    CTempDir dir;
    CTempDir frontDir;
    // The front's port, held for the whole test: the front binds it again
    // after its restart, and nothing else takes it in between.
    kqtest::CLoopbackListener reserved(kqtest::CLoopbackListener::RESERVED);
    const int port = reserved.Port();
    ASSERT_GT(port, 0);
    TSimFrontOptions options = FrontOptions(port, "20240910");
    if (c.journal)
        options.journal = frontDir.File("returns.journal");
    std::unique_ptr<CSimTradingFront> front(new CSimTradingFront(options, nullptr));
    ASSERT_TRUE(front->Start());
    CClient client(dir.Prefix(), front->GetAddress(), 1);
    ASSERT_TRUE(client.LogIn(1));
    ASSERT_TRUE(client.BuyAtTheAsk(1));
    ASSERT_TRUE(client.BuyAtTheAsk(2));
    ASSERT_TRUE(client.WaitForReturns(6));

    front.reset();
    ASSERT_TRUE(client.WaitFor("OnFrontDisconnected", 1));
    options.tradingDay = c.secondDay;
    front.reset(new CSimTradingFront(options, nullptr));
    ASSERT_TRUE(front->Start());
    ASSERT_TRUE(client.LogIn(2));
    // While the port was free the client may have met something else there
    // (its own connect attempt): only the session with the new front counts.
    const int disconnects = client.Count("OnFrontDisconnected");
    // The client asked to resume the day it knew from its count.
    std::vector<TTradingFrontLogin> logins = front->GetTradingFront()->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].tradingDay, "20240910");
    EXPECT_NE(std::find(logins[0].entries.begin(), logins[0].entries.end(), std::make_pair<int16_t, int32_t>(2, 6)),
              logins[0].entries.end());

    // Three more orders: more returns than the count of before the restart,
    // which must neither hold them back nor skip any.
    ASSERT_TRUE(client.BuyAtTheAsk(3));
    ASSERT_TRUE(client.BuyAtTheAsk(4));
    ASSERT_TRUE(client.BuyAtTheAsk(5));
    ASSERT_TRUE(client.WaitForReturns(15));

    std::vector<std::string> keys = client.ReturnKeys();
    EXPECT_EQ(keys.size(), 15u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a return came twice";
    EXPECT_EQ(client.Count("OnFrontDisconnected"), disconnects) << "the session with the new front ended";
    EXPECT_STREQ(client.Api()->GetTradingDay(), c.secondDay);
    // A package is counted right after its callback returns: the last count
    // may follow the last callback by a moment.
    const std::pair<unsigned, unsigned> counted(unsigned(DateToDayNumber(c.secondDay)), c.privateCount);
    EXPECT_TRUE(WaitUntil([&] { return FlowHeader(dir.File("Private.con")) == counted; }));
    EXPECT_EQ(FlowHeader(dir.File("Private.con")), counted);
}

INSTANTIATE_TEST_SUITE_P(Cases, TradingFrontRestart,
                         ::testing::Values(TRestartCase{"NextDay", "20240911", false, 9},
                                           TRestartCase{"SameDayWithAJournal", "20240910", true, 15},
                                           TRestartCase{"NextDayWithAJournal", "20240911", true, 9}),
                         [](const ::testing::TestParamInfo<TRestartCase>& info) {
                             return std::string(info.param.name);
                         });

// A second application on the same front after the first placed an order:
// it resumes the private topic as its resume type and its flow path say,
// and then gets the return of a new order, without losing its session.
struct TResumeCase
{
    const char* name;
    int resumeType;
    bool sameFlowPath; // the first application's path (count 3) or a new one
    int returns;       // returns the second application receives in all
};

void PrintTo(const TResumeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TradingFrontResumeTypes : public ::testing::TestWithParam<TResumeCase>
{
};

TEST_P(TradingFrontResumeTypes, ResumesAsAskedAndKeepsItsSession)
{
    const TResumeCase& c = GetParam();
    CTempDir first;
    CTempDir fresh;
    CSimTradingFront front(FrontOptions(0, "20240910"), nullptr);
    ASSERT_TRUE(front.Start());
    {
        CClient client(first.Prefix(), front.GetAddress(), 1);
        ASSERT_TRUE(client.LogIn(1));
        ASSERT_TRUE(client.BuyAtTheAsk(1));
        ASSERT_TRUE(client.WaitForReturns(3));
    }
    CClient client(c.sameFlowPath ? first.Prefix() : fresh.Prefix(), front.GetAddress(), c.resumeType);
    ASSERT_TRUE(client.LogIn(1));
    ASSERT_TRUE(client.BuyAtTheAsk(2));
    ASSERT_TRUE(client.WaitFor("OnRspInputOrder", 1));
    ASSERT_TRUE(client.WaitForReturns(c.returns));
    std::vector<std::string> keys = client.ReturnKeys();
    EXPECT_EQ(keys.size(), size_t(c.returns));
    EXPECT_EQ(keys.back(), "20240910 order 2 0");
    EXPECT_EQ(client.Count("OnFrontDisconnected"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TradingFrontResumeTypes,
                         ::testing::Values(TResumeCase{"FromTheStartWithACount", 0, true, 6},
                                           TResumeCase{"FromTheCount", 1, true, 3},
                                           TResumeCase{"FromTheCountOfANewPath", 1, false, 6},
                                           TResumeCase{"OnlyNewOnANewPath", 2, false, 3}),
                         [](const ::testing::TestParamInfo<TResumeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TradingFrontResume, ARefusedLoginGetsNoReturns)
{
    CTempDir firstDir;
    CTempDir refusedDir;
    CSimTradingFront front(FrontOptions(0, "20240910"), nullptr);
    ASSERT_TRUE(front.Start());
    CClient refused(refusedDir.Prefix(), front.GetAddress(), 0);
    ASSERT_TRUE(refused.LogIn(1, "wrong"));
    CClient trader(firstDir.Prefix(), front.GetAddress(), 0);
    ASSERT_TRUE(trader.LogIn(1));
    ASSERT_TRUE(trader.BuyAtTheAsk(1));
    ASSERT_TRUE(trader.WaitForReturns(3));
    // A query answered after the returns were published: the front streams
    // a connection's topics in topic order, so returns would come first.
    CZEBQryInstrumentField query;
    std::memset(&query, 0, sizeof(query));
    ASSERT_EQ(refused.Api()->ReqQryInstrument(&query, 9), 0);
    ASSERT_TRUE(refused.WaitFor("OnRspQryInstrument", 3));
    EXPECT_EQ(refused.Returns(), 0);
}

// A front that keeps little history (as for a long run): a session that
// lags behind still gets every return, the requests and orders kept are the
// recent ones, and a session that resumes from its count goes on.
TEST(TradingFrontHistory, KeepsTheRecentPartOfALongRun)
{
    CTempDir dir;
    TSimFrontOptions options = FrontOptions(0, "20240910");
    options.history = 2;
    CSimTradingFront front(options, nullptr);
    ASSERT_TRUE(front.Start());
    {
        CClient trader(dir.Prefix(), front.GetAddress(), 1);
        ASSERT_TRUE(trader.LogIn(1));
        for (int ref = 1; ref <= 5; ++ref)
            ASSERT_TRUE(trader.BuyAtTheAsk(ref));
        ASSERT_TRUE(trader.WaitForReturns(15));
        std::vector<std::string> keys = trader.ReturnKeys();
        EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 15u);
    }
    CTestFront* testFront = front.GetTradingFront()->GetFront();
    ASSERT_TRUE(WaitUntil([&] { return testFront->GetOpenConnectionCount() == 0; }));
    std::vector<TTestFrontRequest> requests = testFront->GetRequests();
    EXPECT_GE(testFront->GetRequestCount(), 7u); // at least the login and five orders
    ASSERT_GE(requests.size(), 2u);
    EXPECT_LE(requests.size(), 4u);
    EXPECT_EQ(requests.back().package.requestId, 105);

    CClient later(dir.Prefix(), front.GetAddress(), 1);
    ASSERT_TRUE(later.LogIn(1));
    ASSERT_TRUE(later.BuyAtTheAsk(6));
    ASSERT_TRUE(later.WaitFor("OnRspInputOrder", 1));
    ASSERT_TRUE(later.WaitForReturns(3));
    std::vector<std::string> keys = later.ReturnKeys();
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys.back(), "20240910 order 6 0");
    EXPECT_EQ(later.Count("OnFrontDisconnected"), 0);

    CZEBQryOrderField query;
    std::memset(&query, 0, sizeof(query));
    ASSERT_EQ(later.Api()->ReqQryOrder(&query, 9), 0);
    ASSERT_TRUE(later.WaitUntilLast("OnRspQryOrder"));
    std::set<std::string> orders;
    for (const TRecordedUserCall& call : later.Calls("OnRspQryOrder"))
        orders.insert(call.FieldAs<CZEBOrderField>().OrderSysID);
    EXPECT_GE(orders.size(), 2u);
    EXPECT_LE(orders.size(), 4u);
    EXPECT_EQ(orders.count("6"), 1u);
    EXPECT_EQ(orders.count("1"), 0u);
}

// The front sends its units as its options ask: alternating plain and coded
// by default, all plain when asked; the client gets the same returns.
TEST(TradingFrontUnits, SentWithTheMethodOfTheOptions)
{
    struct TCase
    {
        const char* name;
        TTestFrontOptions::ECompress compress;
        bool coded;
    } cases[] = {
        {"alternating", TTestFrontOptions::COMPRESS_ALTERNATE, true},
        {"plain", TTestFrontOptions::COMPRESS_PLAIN, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        TSimFrontOptions options = FrontOptions(0, "20240910");
        options.compress = c.compress;
        CSimTradingFront front(options, nullptr);
        ASSERT_TRUE(front.Start());
        CClient trader(dir.Prefix(), front.GetAddress(), 0);
        ASSERT_TRUE(trader.LogIn(1));
        ASSERT_TRUE(trader.BuyAtTheAsk(1));
        ASSERT_TRUE(trader.WaitForReturns(3));
        CTestFront* testFront = front.GetTradingFront()->GetFront();
        EXPECT_GT(testFront->GetPlainUnitCount(), 0);
        EXPECT_EQ(testFront->GetZeroRunUnitCount() > 0, c.coded);
    }
}
