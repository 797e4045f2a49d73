// The user API object in market-data mode against the simulated
// market-data front on loopback: subscriptions are answered entry by entry,
// an instrument outside the data set is refused with the front's error and
// gets no data, an unsubscribed instrument gets no more updates, and the
// answers without an instrument or response information come as null
// pointers; no update of an instrument follows the answer to its
// unsubscription, however a tick meets it.

#include "support/BlockingCall.h"
#include "support/CTempDir.h"
#include "support/LoopbackListener.h"
#include "support/StreamText.h"
#include "support/UnnamedTempFile.h"
#include "support/Wait.h"

#include "event/CSelectReactor.h"
#include "tools/simfront/CSimMdFront.h"
#include "tools/simfront/SimFrontErrors.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CRecordingUserSpi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kqtest::WaitUntil;

class SimMdFront : public ::testing::Test
{
protected:
    SimMdFront() : m_log(kqtest::UnnamedTempFile()), m_front(new CSimMdFront(Options("20240912"), m_log)) {}
    ~SimMdFront() override
    {
        if (m_api != nullptr)
            m_api->Release();
        m_front.reset();
        if (m_log != nullptr)
            fclose(m_log);
    }
    TSimMdFrontOptions Options(const char* tradingDay)
    {
        TSimMdFrontOptions options;
        options.port = m_port;
        options.tradingDay = tradingDay;
        return options;
    }

    void LogIn()
    {
        ASSERT_TRUE(m_front->Start());
        m_api = new CQuarnWevoUserApiImpl(m_dir.Prefix().c_str(), new CSelectReactor(), false, false);
        m_api->SetReconnectInterval(50);
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front->GetAddress();
        m_api->RegisterFront(&address[0]);
        m_api->Init();
        LogInAgain(1);
    }
    // Waits for the n-th connection, then logs in.
    void LogInAgain(size_t n)
    {
        ASSERT_TRUE(WaitFor("OnFrontConnected", n));
        CZEBReqUserLoginField login;
        std::memset(&login, 0, sizeof(login));
        std::strcpy(login.UserID, "md01");
        ASSERT_EQ(m_api->ReqUserLogin(&login, 1), 0);
        ASSERT_TRUE(WaitFor("OnRspUserLogin", n));
    }
    std::vector<TRecordedUserCall> Named(const std::string& name) const
    {
        std::vector<TRecordedUserCall> out;
        for (const TRecordedUserCall& call : m_spi.Calls())
            if (call.Name == name)
                out.push_back(call);
        return out;
    }
    bool WaitFor(const std::string& name, size_t count) const
    {
        return WaitUntil([&] { return Named(name).size() >= count; });
    }
    // The instrument of every depth record delivered, in order.
    std::vector<std::string> DepthInstruments() const
    {
        std::vector<std::string> ids;
        for (const TRecordedUserCall& call : Named("OnRtnDepthMarketData"))
            ids.push_back(call.FieldAs<CZEBDepthMarketDataField>().InstrumentID);
        return ids;
    }

    CTempDir m_dir;
    // The front's port, held for the whole test: the front binds it again
    // after a restart, and nothing else takes it in between.
    kqtest::CLoopbackListener m_reserved{kqtest::CLoopbackListener::RESERVED};
    int m_port = m_reserved.Port();
    FILE* m_log;
    std::unique_ptr<CSimMdFront> m_front;
    CRecordingUserSpi m_spi;
    CQuarnWevoUserApiImpl* m_api = nullptr;
};

} // namespace

TEST_F(SimMdFront, AnUnknownInstrumentIsRefusedInTheAnswerAndGetsNoData)
{
    LogIn();
    char a[] = "IO2409-C-3600";
    char b[] = "NO-SUCH";
    char c[] = "10007001";
    char* list[] = {a, b, c};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 3), 0);
    ASSERT_TRUE(WaitFor("OnRspSubscribeMarketData", 3));
    std::vector<TRecordedUserCall> answers = Named("OnRspSubscribeMarketData");
    ASSERT_EQ(answers.size(), 3u);
    struct TExpected
    {
        const char* id;
        int error;
        bool last;
    } expected[] = {{a, 0, false}, {b, simfront::kInstrumentNotFound.id, false}, {c, 0, true}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_STREQ(answers[i].FieldAs<CZEBSpecificInstrumentField>().InstrumentID, expected[i].id);
        EXPECT_EQ(answers[i].RspInfo.ErrorID, expected[i].error);
        EXPECT_STREQ(answers[i].RspInfo.ErrorMsg, expected[i].error != 0 ? simfront::kInstrumentNotFound.message : "");
        EXPECT_EQ(answers[i].bIsLast, expected[i].last);
    }

    // A full record for each instrument taken, then an update of each.
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 2));
    m_front->Tick();
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 4));
    EXPECT_EQ(DepthInstruments(), (std::vector<std::string>{a, c, c, a}));
    CZEBDepthMarketDataField first = Named("OnRtnDepthMarketData")[0].FieldAs<CZEBDepthMarketDataField>();
    EXPECT_STREQ(first.TradingDay, "20240912");
    EXPECT_STREQ(first.ExchangeID, "CFFEX");

    // The log is written by a thread of its own: all of it once stopped.
    m_front->Stop();
    std::string log = kqtest::StreamText(m_log);
    EXPECT_NE(log.find("subscribe IO2409-C-3600\n"), std::string::npos) << log;
    EXPECT_NE(log.find("refuse subscribe NO-SUCH: 16 instrument not found\n"), std::string::npos) << log;
}

// The cases docs/api.md names for this front in its table of null pointers:
// a subscription of zero instruments is answered without an instrument, the
// logout without response information.
TEST_F(SimMdFront, AnEmptySubscriptionGetsANullInstrumentAndTheLogoutANullRspInfo)
{
    LogIn();
    char a[] = "IO2409-C-3600";
    char* list[] = {a};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 0), 0);
    ASSERT_TRUE(WaitFor("OnRspSubscribeMarketData", 1));
    TRecordedUserCall subscribed = Named("OnRspSubscribeMarketData")[0];
    EXPECT_FALSE(subscribed.bHasField);
    EXPECT_TRUE(subscribed.bHasRspInfo);
    EXPECT_EQ(subscribed.RspInfo.ErrorID, 0);
    EXPECT_TRUE(subscribed.bIsLast);

    CZEBUserLogoutField logout;
    std::memset(&logout, 0, sizeof(logout));
    std::strcpy(logout.UserID, "md01");
    ASSERT_EQ(m_api->ReqUserLogout(&logout, 7), 0);
    ASSERT_TRUE(WaitFor("OnRspUserLogout", 1));
    TRecordedUserCall loggedOut = Named("OnRspUserLogout")[0];
    EXPECT_TRUE(loggedOut.bHasField);
    EXPECT_STREQ(loggedOut.FieldAs<CZEBUserLogoutField>().UserID, "md01");
    EXPECT_FALSE(loggedOut.bHasRspInfo);
    EXPECT_EQ(loggedOut.nRequestID, 7);
    EXPECT_TRUE(loggedOut.bIsLast);
    EXPECT_EQ(Named("OnRspSubscribeMarketData").size(), 1u);
}

TEST_F(SimMdFront, WithIpv6ItListensOnLoopbackIpv6AndServesThere)
{
    if (!kqtest::LoopbackIPv6Available())
        GTEST_SKIP() << "::1 cannot be bound here";
    TSimMdFrontOptions options = Options("20240912");
    options.port = 0;
    options.ipv6 = true;
    m_front.reset(new CSimMdFront(options, m_log));
    LogIn();
    EXPECT_EQ(m_front->GetAddress().rfind("tcp6://::1:", 0), 0u) << m_front->GetAddress();
    char a[] = "10007002";
    char* list[] = {a};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 1));
    EXPECT_EQ(DepthInstruments(), (std::vector<std::string>{a}));
}

TEST_F(SimMdFront, AnUnsubscribedInstrumentGetsNoMoreUpdates)
{
    LogIn();
    char a[] = "IO2409-C-3600";
    char c[] = "10007001";
    char* both[] = {a, c};
    ASSERT_EQ(m_api->SubscribeMarketData(both, 2), 0);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 2));
    char* one[] = {a};
    ASSERT_EQ(m_api->UnsubscribeMarketData(one, 1), 0);
    ASSERT_TRUE(WaitFor("OnRspUnsubscribeMarketData", 1));
    EXPECT_EQ(Named("OnRspUnsubscribeMarketData")[0].RspInfo.ErrorID, 0);
    m_front->Tick();
    m_front->Tick();
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 4));
    EXPECT_EQ(DepthInstruments(), (std::vector<std::string>{a, c, c, c}));
}

// A tick reads the subscriptions and queues its updates under the front's
// lock, so no update of an instrument follows the answer to its
// unsubscription, however the two meet:
// - held before it takes the front's lock, the tick lets an unsubscription
//   be answered, and then sends nothing of that instrument (it reads the
//   subscriptions only once it has the lock);
// - held once it has read them and queued its updates, the tick keeps the
//   front from handling anything (a call that needs the front's lock
//   waits, where the system shows a sleeping thread), so an unsubscription
//   sent meanwhile is not answered; once the tick is let go, both of its
//   updates come before that answer, and nothing of the unsubscribed
//   instrument after it.
TEST_F(SimMdFront, NoUpdateOfAnInstrumentFollowsTheAnswerToItsUnsubscription)
{
    LogIn();
    char a[] = "IO2409-C-3600";
    char b[] = "IO2409-P-3600";
    char c[] = "10007001";
    char* three[] = {a, b, c};
    ASSERT_EQ(m_api->SubscribeMarketData(three, 3), 0);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 3));

    // The first tick held before the front's lock: b's unsubscription is
    // answered meanwhile.
    kqtest::HeldStep early;
    m_front->SetBeforeTickLocks([&early] { early.Hold(); });
    std::thread earlyTicker([this] { m_front->Tick(); });
    const bool earlyReached = early.reached.Wait();
    char* justB[] = {b};
    int unsubscribedB = -3;
    bool answeredBeforeTheLock = false;
    if (earlyReached) {
        unsubscribedB = m_api->UnsubscribeMarketData(justB, 1);
        answeredBeforeTheLock = WaitFor("OnRspUnsubscribeMarketData", 1);
    }
    early.letGo.Open();
    earlyTicker.join();
    m_front->SetBeforeTickLocks(nullptr);
    ASSERT_TRUE(earlyReached) << "the tick did not reach its hook before the front's lock";
    ASSERT_EQ(unsubscribedB, 0);
    ASSERT_TRUE(answeredBeforeTheLock) << "the unsubscription was not answered while the tick waited for the lock";

    // The second tick held under the front's lock, its updates queued: a's
    // unsubscription waits for it.
    kqtest::HeldStep tick;
    m_front->SetBeforeTickUnlocks([&tick] { tick.Hold(); });
    std::thread ticker([this] { m_front->Tick(); });
    const bool reached = tick.reached.Wait();
    char* one[] = {a};
    int unsubscribed = -3;
    bool frontWaited = false;
    bool answeredWhileHeld = false;
    if (reached) {
        unsubscribed = m_api->UnsubscribeMarketData(one, 1);
        kqtest::BlockingCall frontCall([this] { m_front->GetMdFront()->GetFront()->GetRequestCount(); });
        frontWaited = !kqtest::BlockingCall::CanSeeSleep() || frontCall.WaitUntilBlocked();
        answeredWhileHeld = Named("OnRspUnsubscribeMarketData").size() > 1;
        tick.letGo.Open();
        frontCall.Join();
    }
    tick.letGo.Open();
    ticker.join();
    ASSERT_TRUE(reached) << "the tick did not reach its hook";
    ASSERT_EQ(unsubscribed, 0);
    EXPECT_TRUE(frontWaited) << "the front's lock was free while the tick was held";
    EXPECT_FALSE(answeredWhileHeld) << "the unsubscription was answered while the tick was held";
    ASSERT_TRUE(WaitFor("OnRspUnsubscribeMarketData", 2)) << "the unsubscription was not answered";
    // What the tick queued reaches the client before the answer to a later
    // request on the same connection.
    ASSERT_EQ(m_api->UnsubscribeMarketData(one, 1), 0);
    ASSERT_TRUE(WaitFor("OnRspUnsubscribeMarketData", 3)) << "the last unsubscription was not answered";

    // The records delivered between the answers: the full records of the
    // subscription before b's; both ticks' updates (of a and c) between it
    // and a's; nothing after a's.
    std::vector<std::vector<std::string>> between(1);
    for (const TRecordedUserCall& call : m_spi.Calls()) {
        if (call.Name == "OnRspUnsubscribeMarketData")
            between.emplace_back();
        else if (call.Name == "OnRtnDepthMarketData")
            between.back().push_back(call.FieldAs<CZEBDepthMarketDataField>().InstrumentID);
    }
    ASSERT_EQ(between.size(), 4u);
    for (std::vector<std::string>& records : between)
        std::sort(records.begin(), records.end());
    EXPECT_EQ(between[0], (std::vector<std::string>{c, a, b})) << "the subscription's full records";
    EXPECT_EQ(between[1], (std::vector<std::string>{c, c, a, a}))
        << "the ticks' updates: b's follows the answer to its unsubscription, or the second tick's came after a's";
    EXPECT_EQ(between[2], std::vector<std::string>{}) << "updates after the answer to a's unsubscription";
    EXPECT_EQ(between[3], std::vector<std::string>{}) << "updates after the answer to a's unsubscription";
}

// The front goes and comes back on the next trading day: the client takes
// the new day at its next login, subscribes again (subscriptions belong to
// a connection) and gets the new day's records.
TEST_F(SimMdFront, AfterARestartOnANewTradingDayTheClientSubscribesAgain)
{
    LogIn();
    char a[] = "IO2409-P-3600";
    char* list[] = {a};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 1));

    m_front.reset();
    ASSERT_TRUE(WaitFor("OnFrontDisconnected", 1));
    m_front.reset(new CSimMdFront(Options("20240913"), m_log));
    ASSERT_TRUE(m_front->Start());
    LogInAgain(2);
    // While the port was free the client may have met something else there
    // (its own connect attempt): only the session with the new front counts.
    const size_t disconnects = Named("OnFrontDisconnected").size();
    EXPECT_STREQ(m_api->GetTradingDay(), "20240913");
    ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 2));
    m_front->Tick();
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 3));
    std::vector<TRecordedUserCall> records = Named("OnRtnDepthMarketData");
    EXPECT_STREQ(records[1].FieldAs<CZEBDepthMarketDataField>().TradingDay, "20240913");
    EXPECT_STREQ(records[2].FieldAs<CZEBDepthMarketDataField>().InstrumentID, a);
    EXPECT_EQ(Named("OnFrontDisconnected").size(), disconnects);
}

namespace {
// The update time and milliseconds of a depth record, "HH:MM:SS.mmm".
std::string TimeOf(const TRecordedUserCall& call)
{
    const CZEBDepthMarketDataField& f = call.FieldAs<CZEBDepthMarketDataField>();
    char millisec[16];
    std::snprintf(millisec, sizeof(millisec), ".%03d", f.UpdateMillisec);
    return std::string(f.UpdateTime, strnlen(f.UpdateTime, sizeof(f.UpdateTime))) + millisec;
}
} // namespace

// The update time is 09:30:00 at the start plus the time passed since,
// past 10:00 and on; it stays at the day's last millisecond after that.
TEST_F(SimMdFront, TheUpdateTimeMovesWithTheTimePassed)
{
    int64_t nowMs = 5000;
    TSimMdFrontOptions options = Options("20240912");
    options.clockMs = [&nowMs] { return nowMs; };
    m_front.reset(new CSimMdFront(options, m_log));
    LogIn();
    char a[] = "IO2409-C-3600";
    char* list[] = {a};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 1));
    const struct
    {
        int64_t passedMs;
        const char* time;
    } ticks[] = {
        {250, "09:30:00.250"},
        {1799999, "09:59:59.999"},
        {1800000, "10:00:00.000"},
        {3 * 3600000 + 61001, "12:31:01.001"},
        {14 * 3600000 + 1799999, "23:59:59.999"},
        {20 * 3600000, "23:59:59.999"},
    };
    std::vector<std::string> expected = {"09:30:00.000"};
    for (const auto& t : ticks) {
        nowMs = 5000 + t.passedMs;
        m_front->Tick();
        expected.push_back(t.time);
        ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", expected.size()));
    }
    std::vector<std::string> times;
    for (const TRecordedUserCall& call : Named("OnRtnDepthMarketData"))
        times.push_back(TimeOf(call));
    EXPECT_EQ(times, expected);
}

// Ticks faster than the clock's seconds, past the thirty minutes' worth of
// ticks that used to bring the time back to 09:30:00: never backwards.
TEST_F(SimMdFront, TheUpdateTimeNeverGoesBack)
{
    LogIn();
    char a[] = "10007001";
    char* list[] = {a};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 1));
    const size_t kTicks = 1801;
    for (size_t i = 0; i < kTicks; ++i)
        m_front->Tick();
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", kTicks + 1));
    std::string last;
    for (const TRecordedUserCall& call : Named("OnRtnDepthMarketData")) {
        const std::string time = TimeOf(call);
        ASSERT_GE(time, last);
        last = time;
    }
}
