// The API object in its three market-data modes against the market-data
// test front on loopback: subscriptions, depth market data over TCP, UDP
// and multicast, all merged into one stored record.

#include "support/UnderWine.h"
#include "support/BlockingCall.h"
#include "support/CMulticastTestSender.h"
#include "support/CTempDir.h"
#include "support/CUdpTestSender.h"
#include "support/DeathText.h"
#include "support/StderrCapture.h"
#include "support/Wait.h"

#include "event/CSelectReactor.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestMdFront.h"
#include "userapi_se/md/CMulticastMDUserApiImplBase.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CRecordingUserSpi.h"
#include "userapi_se/md/CUdpMDUserApiImplBase.h"
#include "userapi_se/UserMessageTids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kqtest::WaitUntil;

CZEBDepthMarketDataField FullRecord(const char* instrument, const char* exchange)
{
    CZEBDepthMarketDataField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.TradingDay, "20240910");
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, exchange);
    std::strcpy(f.ExchangeInstID, "X-INST");
    f.LastPrice = 3000;
    f.PreSettlementPrice = 2990;
    f.LowerLimitPrice = 2700;
    f.UpperLimitPrice = 3300;
    f.Volume = 100;
    std::strcpy(f.UpdateTime, "09:30:00");
    f.BidPrice1 = 2999;
    f.BidVolume1 = 1;
    f.BidPrice2 = 2998;
    f.BidVolume2 = 2;
    f.AskPrice5 = 3005;
    f.AskVolume5 = 5;
    std::strcpy(f.ActionDay, "20240910");
    f.BigVolume = 100;
    return f;
}

// A text record as a UDP or multicast sender writes it: no levels 2 to 5,
// absent limits except the lower one.
CZEBDepthMarketDataField TextRecord(const char* instrument, const char* exchange)
{
    CZEBDepthMarketDataField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, exchange);
    f.LastPrice = 3010;
    f.PreSettlementPrice = DBL_MAX;
    f.PreClosePrice = DBL_MAX;
    f.UpperLimitPrice = DBL_MAX;
    f.LowerLimitPrice = 2750;
    f.PreDelta = DBL_MAX;
    f.CurrDelta = DBL_MAX;
    f.Volume = 120;
    std::strcpy(f.UpdateTime, "09:30:01");
    f.BidPrice1 = 3009;
    f.BidVolume1 = 7;
    std::strcpy(f.ActionDay, "20240910");
    return f;
}

// An exchange entry of a subscription list, its other members zeroed.
CZEBExchangeField ExchangeEntry(const char* exchange)
{
    CZEBExchangeField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.ExchangeID, exchange);
    return f;
}

CZEBMarketDataUpdateTimeField UpdateTime(const char* instrument, const char* exchange)
{
    CZEBMarketDataUpdateTimeField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, exchange);
    std::strcpy(f.UpdateTime, "09:30:02");
    f.UpdateMillisec = 250;
    std::strcpy(f.ActionDay, "20240910");
    return f;
}

CZEBMarketDataLastMatchField LastMatch(double price, int32_t volume)
{
    CZEBMarketDataLastMatchField f;
    std::memset(&f, 0, sizeof(f));
    f.LastPrice = price;
    f.Volume = volume;
    f.Turnover = price * volume;
    f.BigVolume = volume;
    return f;
}

// Records every call; a hook set before the API object starts also sees
// each depth record.
class CHookedUserSpi : public CRecordingUserSpi
{
public:
    std::function<void()> m_OnDepth;

    void OnRtnDepthMarketData(CZEBDepthMarketDataField* pDepthMarketData) override
    {
        CRecordingUserSpi::OnRtnDepthMarketData(pDepthMarketData);
        if (m_OnDepth)
            m_OnDepth();
    }
};

// Calls send over and over on a thread of its own until destroyed.
class CFlood
{
public:
    explicit CFlood(std::function<void()> send)
        : m_thread([this, send] {
              while (!m_stop.load()) {
                  send();
                  std::this_thread::yield();
              }
          })
    {
    }
    ~CFlood()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class MarketDataEndToEnd : public ::testing::Test
{
protected:
    ~MarketDataEndToEnd() override
    {
        if (m_api != nullptr)
            m_api->Release();
    }

    // The UDP sender (m_udp) and the front on one port number, as the UDP
    // receiver sends to the front's host and port. The sender takes any
    // free UDP port; the same number may be held for TCP by another socket
    // of the machine (tests run side by side), and then another is drawn.
    void MakeUdpSenderAndFront()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_udp.reset(new CUdpTestSender());
            m_front.reset(new CTestMdFront(m_udp->Port()));
            if (m_front->Start())
                return;
        }
        FAIL() << "no port number free for both UDP and TCP";
    }
    // The front (in UDP mode with the UDP sender on its port number, else
    // on any port) and an API object (a TApi) in the mode, not yet given a
    // front.
    template <class TApi = CQuarnWevoUserApiImpl>
    void MakeFrontAndApi(bool udp, bool multicast)
    {
        if (udp && !multicast) {
            ASSERT_NO_FATAL_FAILURE(MakeUdpSenderAndFront());
        } else {
            m_front.reset(new CTestMdFront());
            ASSERT_TRUE(m_front->Start());
        }
        m_api = new TApi(m_dir.Prefix().c_str(), new CSelectReactor(), udp, multicast);
        m_api->SetReconnectInterval(100);
        m_api->SetConnectTimeout(500);
        m_api->RegisterSpi(&m_spi);
    }
    template <class TApi = CQuarnWevoUserApiImpl>
    void Start(bool udp, bool multicast)
    {
        ASSERT_NO_FATAL_FAILURE(MakeFrontAndApi<TApi>(udp, multicast));
        std::string address = m_front->GetAddress();
        m_api->RegisterFront(&address[0]);
        if (m_api->GetUdpReceiver() != nullptr)
            m_api->GetUdpReceiver()->SetLoginInterval(50);
        m_api->Init();
        ASSERT_TRUE(WaitFor("OnFrontConnected", 1));
        Login(1);
    }
    void Login(int count)
    {
        CZEBReqUserLoginField login;
        std::memset(&login, 0, sizeof(login));
        std::strcpy(login.BrokerID, "9999");
        std::strcpy(login.UserID, "md01");
        std::strcpy(login.Password, "pw");
        ASSERT_EQ(m_api->ReqUserLogin(&login, 1), 0);
        ASSERT_TRUE(WaitFor("OnRspUserLogin", count));
    }
    int Count(const std::string& name)
    {
        int n = 0;
        for (const TRecordedUserCall& call : m_spi.Calls())
            n += call.Name == name ? 1 : 0;
        return n;
    }
    bool WaitFor(const std::string& name, int count)
    {
        return WaitUntil([&] { return Count(name) >= count; });
    }
    std::vector<CZEBDepthMarketDataField> Depth()
    {
        std::vector<CZEBDepthMarketDataField> out;
        for (const TRecordedUserCall& call : m_spi.Calls())
            if (call.Name == "OnRtnDepthMarketData")
                out.push_back(call.FieldAs<CZEBDepthMarketDataField>());
        return out;
    }
    int SessionIdOfLastLogin()
    {
        int id = 0;
        for (const TRecordedUserCall& call : m_spi.Calls())
            if (call.Name == "OnRspUserLogin")
                id = call.FieldAs<CZEBRspUserLoginField>().SessionID;
        return id;
    }
    void SendUpdate(double price, int32_t volume)
    {
        CZEBMarketDataLastMatchField last = LastMatch(price, volume);
        m_front->SendDepthUpdate(UpdateTime("IO2409", "CFFEX"), {{&g_CZEBMarketDataLastMatchFieldDescribe, &last}});
    }
    // The record from all three paths: the full record's trading day,
    // instrument text and levels 2 to 5, the text record's lower limit, the
    // update's last match.
    void ExpectMergedFromAllPaths(const CZEBDepthMarketDataField& r)
    {
        EXPECT_STREQ(r.TradingDay, "20240910");
        EXPECT_STREQ(r.ExchangeInstID, "X-INST");
        EXPECT_EQ(r.BidPrice2, 2998);
        EXPECT_EQ(r.AskVolume5, 5);
        EXPECT_EQ(r.PreSettlementPrice, 2990);
        EXPECT_EQ(r.LowerLimitPrice, 2750);
        EXPECT_EQ(r.UpperLimitPrice, 3300);
        EXPECT_EQ(r.LastPrice, 3020);
        EXPECT_EQ(r.Volume, 130);
        EXPECT_STREQ(r.UpdateTime, "09:30:02");
        EXPECT_EQ(r.UpdateMillisec, 250);
    }

    // In a death test's child: the application calls Release (or Join) from
    // a depth record delivered on the UDP (or multicast) receiver's thread.
    void ReleaseOrJoinFromAReceiverCallback(bool multicast, bool join)
    {
        m_spi.m_OnDepth = [this, join] {
            if (m_api->GetApiReactor()->IsCurrentThread())
                return;
            if (join)
                m_api->Join();
            else
                m_api->Release();
        };
        if (!multicast) {
            ASSERT_NO_FATAL_FAILURE(Start(true, false));
            ASSERT_TRUE(WaitUntil([&] { return m_api->GetUdpReceiver()->IsLoggedIn(); }));
            ASSERT_TRUE(m_udp->SendDepthMarketData(1, TextRecord("IO2409", "CFFEX")));
            // The callback ends the process; only a missing end, not a slow
            // machine, may let the kit's whole cap pass.
            WaitUntil([] { return false; });
            return;
        }
        CMulticastTestSender sender;
        Start(true, true);
        char a[] = "IO2409";
        char* list[] = {a};
        ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
        CZEBMulticastGroupInfoField group;
        sender.FillGroupInfo(&group);
        m_front->AnnounceMulticastGroup(group);
        // Sent until the receiver has joined the group and delivers one,
        // which ends the process (within the kit's whole cap).
        WaitUntil([&] {
            sender.SendDepthMarketData(TextRecord("IO2409", "CFFEX"));
            return false;
        });
    }

    // Sends IO2409's text record to the group until the API object has
    // delivered count depth records in all (the first datagram after a
    // join only reports the group).
    bool WaitForGroupRecords(CMulticastTestSender& group, int count)
    {
        return WaitUntil([&] {
            group.SendDepthMarketData(TextRecord("IO2409", "CFFEX"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return Count("OnRtnDepthMarketData") >= count;
        });
    }
    // Subscribes IO2409, announces the sender's group, and waits until the
    // multicast receiver delivers records from it.
    void JoinGroup(CMulticastTestSender& sender)
    {
        char a[] = "IO2409";
        char* list[] = {a};
        m_api->SubscribeMarketData(list, 1);
        CZEBMulticastGroupInfoField group;
        sender.FillGroupInfo(&group);
        m_front->AnnounceMulticastGroup(group);
    }

    // Release while records stream in on the receiver: it returns only
    // after the receiver's thread ended, so no callback comes after it (and
    // none touches the API object's storage after it is gone).
    void ReleaseWhileRecordsArrive(bool multicast)
    {
        CMulticastTestSender group;
        ASSERT_NO_FATAL_FAILURE(Start(true, multicast));
        CUdpTestSender* udp = m_udp.get();
        if (multicast)
            JoinGroup(group);
        else
            ASSERT_TRUE(WaitUntil([&] { return m_api->GetUdpReceiver()->IsLoggedIn(); }));
        std::unique_ptr<CFlood> flood(new CFlood([&] {
            if (multicast)
                group.SendDepthMarketData(TextRecord("IO2409", "CFFEX"));
            else
                udp->SendDepthMarketData(1, TextRecord("IO2409", "CFFEX"));
        }));
        ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 20));
        m_api->Release();
        m_api = nullptr;
        size_t calls = m_spi.Calls().size();
        flood.reset();
        EXPECT_EQ(m_spi.Calls().size(), calls);
    }

    CTempDir m_dir;
    std::unique_ptr<CTestMdFront> m_front;
    std::unique_ptr<CUdpTestSender> m_udp;
    CHookedUserSpi m_spi;
    CQuarnWevoUserApiImpl* m_api = nullptr;
};

TEST_F(MarketDataEndToEnd, TcpSubscriptionFullAndIncrementalDepth)
{
    Start(false, false);
    char a[] = "IO2409", b[] = "10004000";
    char* list[] = {a, b};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 2), 0);
    ASSERT_TRUE(WaitFor("OnRspSubscribeMarketData", 2));
    std::vector<TTestPackage> requests = m_front->GetRequests(TID_SubscribeMarketData);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestId, 0);
    ASSERT_EQ(requests[0].fields.size(), 2u);
    EXPECT_EQ(requests[0].fields[1].data.substr(0, 9), std::string("10004000\0", 9));
    EXPECT_EQ(m_api->SubscribeMarketData(nullptr, 1), -1);

    m_front->SendDepthMarketData(FullRecord("IO2409", "CFFEX"));
    SendUpdate(3020, 130);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 2));
    std::vector<CZEBDepthMarketDataField> depth = Depth();
    EXPECT_EQ(depth[0].LastPrice, 3000);
    EXPECT_EQ(depth[1].LastPrice, 3020);
    EXPECT_EQ(depth[1].BidPrice2, 2998);
    EXPECT_STREQ(depth[1].TradingDay, "20240910");

    // A lost session empties the storage: the next update starts from zero.
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(WaitFor("OnFrontConnected", 2));
    Login(2);
    SendUpdate(3030, 140);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 3));
    CZEBDepthMarketDataField fresh = Depth()[2];
    EXPECT_EQ(fresh.LastPrice, 3030);
    EXPECT_STREQ(fresh.TradingDay, "");
    EXPECT_EQ(fresh.BidPrice2, 0);
}

TEST_F(MarketDataEndToEnd, UdpRecordsMergeWithTcpDepth)
{
    ASSERT_NO_FATAL_FAILURE(Start(true, false));
    CUdpTestSender& udp = *m_udp;
    ASSERT_NE(m_api->GetUdpReceiver(), nullptr);
    // The UDP receiver logs in with the TCP login's session id.
    ASSERT_TRUE(WaitUntil([&] { return m_api->GetUdpReceiver()->IsLoggedIn(); }));
    EXPECT_EQ(udp.LastLoginNumber(), SessionIdOfLastLogin());

    m_front->SendDepthMarketData(FullRecord("IO2409", "CFFEX"));
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 1));
    ASSERT_TRUE(udp.SendFromSecondSocket(CUdpTestSender::DepthMarketDataRecord(1, TextRecord("IO2409", "CFFEX"))));
    ASSERT_TRUE(udp.SendDepthMarketData(1, TextRecord("IO2409", "CFFEX")));
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 2));
    CZEBDepthMarketDataField fromUdp = Depth()[1];
    EXPECT_EQ(fromUdp.LastPrice, 3010);
    EXPECT_EQ(fromUdp.BidPrice2, 2998);
    EXPECT_EQ(fromUdp.LowerLimitPrice, 2750);
    EXPECT_EQ(fromUdp.UpperLimitPrice, 3300);

    SendUpdate(3020, 130);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 3));
    ExpectMergedFromAllPaths(Depth()[2]);
    EXPECT_EQ(Depth().size(), 3u); // the foreign datagram was dropped

    // A lost TCP session: the UDP session is closed, a new one is made, and
    // the next TCP login logs it in again.
    int loginsBefore = udp.LoginRequestCount();
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(WaitFor("OnFrontConnected", 2));
    ASSERT_TRUE(WaitUntil([&] { return !m_api->GetUdpReceiver()->IsLoggedIn(); }));
    Login(2);
    ASSERT_TRUE(WaitUntil([&] { return m_api->GetUdpReceiver()->IsLoggedIn(); }));
    EXPECT_GT(udp.LoginRequestCount(), loginsBefore);
    EXPECT_EQ(udp.LastLoginNumber(), SessionIdOfLastLogin());
}

TEST_F(MarketDataEndToEnd, MulticastRecordsMergeWithTcpDepthAndPassTheFilter)
{
    CMulticastTestSender multicast;
    Start(true, true);
    ASSERT_NE(m_api->GetMulticastReceiver(), nullptr);
    EXPECT_EQ(m_api->GetUdpReceiver(), nullptr);
    CZEBMulticastGroupInfoField group;
    multicast.FillGroupInfo(&group);
    m_front->AnnounceMulticastGroup(group);
    // The receiver joins on the TCP session's address and reports the group
    // once its first datagram arrived.
    ASSERT_TRUE(WaitUntil([&] {
        multicast.Send(std::string("\x60\x7E", 2));
        return !m_front->GetRequests(TID_MulticastGroupReport).empty();
    }));
    TTestPackage report = m_front->GetRequests(TID_MulticastGroupReport)[0];
    ASSERT_EQ(report.fields.size(), 1u);
    EXPECT_EQ(report.fields[0].fid, FID_CZEBMulticastGroupInfoField);
    CZEBMulticastGroupInfoField reported;
    g_CZEBMulticastGroupInfoFieldDescribe.Unpack(&reported, report.fields[0].data.data(),
                                                 static_cast<int>(report.fields[0].data.size()));
    EXPECT_STREQ(reported.GroupIP, group.GroupIP);
    EXPECT_EQ(reported.GroupPort, group.GroupPort);
    EXPECT_STREQ(reported.SourceIP, "127.0.0.1");
    EXPECT_EQ(report.requestId, 0);
    EXPECT_EQ(m_api->GetMulticastReceiver()->GetJoinAttempts().front(), "127.0.0.1");

    char a[] = "IO2409";
    char* list[] = {a};
    ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
    m_front->SendDepthMarketData(FullRecord("IO2409", "CFFEX"));
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 1));
    ASSERT_TRUE(multicast.SendDepthMarketData(TextRecord("OTHER", "CFFEX"))); // not subscribed
    ASSERT_TRUE(multicast.SendFromForeignPort(CUdpTestSender::DepthMarketDataRecord(1, TextRecord("IO2409", "CFFEX"))));
    ASSERT_TRUE(multicast.SendDepthMarketData(TextRecord("IO2409", "CFFEX")));
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 2));
    SendUpdate(3020, 130);
    ASSERT_TRUE(WaitFor("OnRtnDepthMarketData", 3));
    std::vector<CZEBDepthMarketDataField> depth = Depth();
    ASSERT_EQ(depth.size(), 3u);
    EXPECT_STREQ(depth[1].InstrumentID, "IO2409");
    EXPECT_EQ(depth[1].LowerLimitPrice, 2750);
    ExpectMergedFromAllPaths(depth[2]);

    // A lost session switches the filters off.
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(WaitFor("OnFrontDisconnected", 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_api->GetMulticastReceiver()->PassesFilter("CFFEX", "IO2409"); }));
}

namespace {
// A multicast receiver's stop of a lost session, held on the receiver's
// thread once armed; shared with the hook, which may outlive the test's
// body.
struct THeldStop
{
    std::atomic<bool> holding{false};
    kqtest::HeldStep step;
};
} // namespace

// A lost session's subscriptions end with the loss, not when the multicast
// receiver's thread comes to stop receiving: with that thread held at the
// stop, the filter is off once the session is lost, the next session's
// subscription turns it on, and it stays on once the held stop has gone
// through, so the records of the group the next session announces are
// delivered.
TEST_F(MarketDataEndToEnd, TheNextSessionsSubscriptionOutlivesTheLostSessionsStop)
{
    CMulticastTestSender group;
    ASSERT_NO_FATAL_FAILURE(MakeFrontAndApi(true, true));
    std::string address = m_front->GetAddress();
    m_api->RegisterFront(&address[0]);
    CMulticastMDUserApiImplBase* receiver = m_api->GetMulticastReceiver();
    ASSERT_NE(receiver, nullptr);
    std::shared_ptr<THeldStop> held = std::make_shared<THeldStop>();
    receiver->SetBeforeReceivingStops([held] {
        if (held->holding.exchange(false))
            held->step.Hold();
    });
    m_api->Init();
    ASSERT_TRUE(WaitFor("OnFrontConnected", 1));
    Login(1);
    char a[] = "IO2409";
    char* list[] = {a};
    CZEBMulticastGroupInfoField info;
    group.FillGroupInfo(&info);
    ASSERT_EQ(m_api->SubscribeMarketData(list, 1), 0);
    m_front->AnnounceMulticastGroup(info);
    ASSERT_TRUE(WaitForGroupRecords(group, 1)) << "the first session's group delivered nothing";

    held->holding = true;
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    const bool reached = held->step.reached.Wait();
    bool offAtTheLoss = false;
    bool loggedIn = false;
    int subscribed = -3;
    bool onWhileHeld = false;
    if (reached) {
        offAtTheLoss = !receiver->PassesFilter("CFFEX", "IO2409");
        CZEBReqUserLoginField login;
        std::memset(&login, 0, sizeof(login));
        std::strcpy(login.BrokerID, "9999");
        std::strcpy(login.UserID, "md01");
        loggedIn =
            WaitFor("OnFrontConnected", 2) && m_api->ReqUserLogin(&login, 2) == 0 && WaitFor("OnRspUserLogin", 2);
        subscribed = m_api->SubscribeMarketData(list, 1);
        onWhileHeld = receiver->PassesFilter("CFFEX", "IO2409");
    }
    held->step.letGo.Open();
    ASSERT_TRUE(reached) << "the receiver's thread never came to the stop";
    EXPECT_TRUE(offAtTheLoss) << "the lost session's subscription was on until the receiver's thread stopped";
    ASSERT_TRUE(loggedIn) << "no login on the next session";
    ASSERT_EQ(subscribed, 0);
    EXPECT_TRUE(onWhileHeld);

    // The next session's group is joined after the held stop went through.
    const size_t joins = receiver->GetJoinAttempts().size();
    m_front->AnnounceMulticastGroup(info);
    ASSERT_TRUE(WaitUntil([&] { return receiver->GetJoinAttempts().size() > joins; }));
    ASSERT_TRUE(receiver->PassesFilter("CFFEX", "IO2409")) << "the lost session's stop switched off the next "
                                                              "session's subscription";
    EXPECT_TRUE(WaitForGroupRecords(group, Count("OnRtnDepthMarketData") + 1));
}

// A call refused for want of a session sends nothing and leaves the
// multicast receiver's filter as it was.
TEST_F(MarketDataEndToEnd, SubscriptionWithoutASessionLeavesTheFilterAndReturnsMinusOne)
{
    CTempDir dir;
    CQuarnWevoUserApiImpl* api = new CQuarnWevoUserApiImpl(dir.Prefix().c_str(), new CSelectReactor(), true, true);
    char front[] = "tcp://127.0.0.1:9";
    api->RegisterFront(front);
    char a[] = "IO2409";
    char* list[] = {a};
    EXPECT_EQ(api->SubscribeMarketData(list, 1), -1);
    EXPECT_FALSE(api->GetMulticastReceiver()->PassesFilter("X", "IO2409"));
    EXPECT_EQ(api->UnsubscribeMarketData(list, 1), -1);
    EXPECT_FALSE(api->GetMulticastReceiver()->PassesFilter("X", "IO2409"));
    EXPECT_EQ(api->SubscribeSpecificInstrument(list, 1), -1);
    EXPECT_FALSE(api->GetMulticastReceiver()->PassesFilter("X", "IO2409"));
    CZEBExchangeField sse = ExchangeEntry("SSE");
    EXPECT_EQ(api->SubscribeMarketDataByExchange(&sse, 1), -1);
    EXPECT_FALSE(api->GetMulticastReceiver()->PassesFilter("SSE", "Y"));
    EXPECT_EQ(api->SubscribeMarketDataByExchange(nullptr, 2), -1);
    api->Release();
}

namespace {
// An object whose next market-data subscription call, once armed, stops
// after its list is sent and before the multicast filter changes (under
// the request mutex), while the test holds it.
class CSubscriptionHeldUserApi : public CQuarnWevoUserApiImpl
{
public:
    CSubscriptionHeldUserApi(const char* flowPath, CSelectReactor* reactor, bool udp, bool multicast)
        : CQuarnWevoUserApiImpl(flowPath, reactor, udp, multicast)
    {
        SetBeforeSubscriptionFilterChanges([this] {
            if (holding.exchange(false))
                inCall.Hold();
        });
    }

    std::atomic<bool> holding{false};
    kqtest::HeldStep inCall;
};
} // namespace

// A subscription and an unsubscription of one list at once, the first held
// between its send and its filter change: the other waits for it (where the
// system shows a sleeping thread) and reaches the front last, and the
// multicast filter ends as that call leaves it, as the front has them.
TEST_F(MarketDataEndToEnd, TwoSubscriptionCallsAtOnceLeaveTheFilterAsTheFrontHasThem)
{
    char a[] = "IO2409";
    char* list[] = {a};
    CZEBExchangeField sse = ExchangeEntry("SSE");
    struct TCase
    {
        const char* name;
        bool exchanges;
        bool heldSubscribes; // else the held call unsubscribes
    };
    const TCase cases[] = {
        {"instruments, subscription held", false, true},
        {"instruments, unsubscription held", false, false},
        {"exchanges, subscription held", true, true},
        {"exchanges, unsubscription held", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (m_api != nullptr) {
            m_api->Release();
            m_api = nullptr;
            m_spi.Clear();
        }
        ASSERT_NO_FATAL_FAILURE(Start<CSubscriptionHeldUserApi>(true, true));
        CSubscriptionHeldUserApi* api = static_cast<CSubscriptionHeldUserApi*>(m_api);
        auto call = [&](bool subscribe) {
            if (c.exchanges)
                return subscribe ? api->SubscribeMarketDataByExchange(&sse, 1)
                                 : api->UnsubscribeMarketDataByExchange(&sse, 1);
            return subscribe ? api->SubscribeMarketData(list, 1) : api->UnsubscribeMarketData(list, 1);
        };
        const uint32_t subscribeTid = c.exchanges ? TID_SubscribeMarketDataByExchange : TID_SubscribeMarketData;
        const uint32_t unsubscribeTid = c.exchanges ? TID_UnsubscribeMarketDataByExchange : TID_UnsubscribeMarketData;
        auto passes = [&] {
            return c.exchanges ? api->GetMulticastReceiver()->PassesFilter("SSE", "Y")
                               : api->GetMulticastReceiver()->PassesFilter("X", "IO2409");
        };
        // The held call changes something: an unsubscription finds the
        // list subscribed.
        if (!c.heldSubscribes) {
            ASSERT_EQ(call(true), 0);
        }
        api->holding = true;
        int heldRc = -3;
        int otherRc = -3;
        bool waited = false;
        bool otherReturnedWhileHeld = true;
        bool passesWhileHeld = false;
        std::thread held([&] { heldRc = call(c.heldSubscribes); });
        const bool reached = api->inCall.reached.Wait();
        {
            kqtest::BlockingCall other([&] { otherRc = call(!c.heldSubscribes); });
            if (reached) {
                waited = !kqtest::BlockingCall::CanSeeSleep() || other.WaitUntilBlocked();
                otherReturnedWhileHeld = other.IsDone();
                passesWhileHeld = passes();
            }
            api->inCall.letGo.Open();
            other.Join();
        }
        held.join();
        ASSERT_TRUE(reached) << "the held call never reached its filter change";
        EXPECT_EQ(heldRc, 0);
        EXPECT_EQ(otherRc, 0);
        EXPECT_TRUE(waited) << "the other call did not wait for the held one";
        EXPECT_FALSE(otherReturnedWhileHeld) << "the other call went whole while the held one had sent its list "
                                                "and not yet changed the filter";
        EXPECT_EQ(passesWhileHeld, !c.heldSubscribes) << "as before either call";
        // The order in which this case's front got the lists: the first
        // subscription of an unsubscription's case, then the two calls.
        const size_t lists = c.heldSubscribes ? 2 : 3;
        std::vector<uint32_t> got;
        ASSERT_TRUE(WaitUntil([&] {
            got.clear();
            for (const TTestFrontRequest& r : m_front->GetFront()->GetRequests())
                if (r.package.tid == subscribeTid || r.package.tid == unsubscribeTid)
                    got.push_back(r.package.tid);
            return got.size() >= lists;
        })) << "the front did not get both calls";
        ASSERT_EQ(got.size(), lists);
        const bool frontGotSubscriptionLast = got.back() == subscribeTid;
        EXPECT_EQ(frontGotSubscriptionLast, !c.heldSubscribes) << "the held call reached the front first";
        EXPECT_EQ(passes(), frontGotSubscriptionLast) << "as the call the front got last left it";
    }
}

// A negative count is refused by every list call, with a list or without,
// over a logged-in session: -1, nothing sent, and the multicast receiver's
// filter left as it was. A call with a count after them is the first
// request the front gets.
TEST_F(MarketDataEndToEnd, EveryListCallRefusesANegativeCountAndSendsNothing)
{
    Start(true, true);
    char a[] = "IO2409";
    char* list[] = {a};
    CZEBExchangeField sse;
    std::memset(&sse, 0, sizeof(sse));
    std::strcpy(sse.ExchangeID, "SSE");
    struct TCase
    {
        const char* name;
        uint32_t tid;
        std::function<int(int)> call;
    };
    const TCase cases[] = {
        {"SubscribeMarketData", TID_SubscribeMarketData, [&](int n) { return m_api->SubscribeMarketData(list, n); }},
        {"UnsubscribeMarketData", TID_UnsubscribeMarketData,
         [&](int n) { return m_api->UnsubscribeMarketData(list, n); }},
        {"SubscribeSpecificInstrument", TID_SubscribeSpecificInstrument,
         [&](int n) { return m_api->SubscribeSpecificInstrument(list, n); }},
        {"UnsubscribeSpecificInstrument", TID_UnsubscribeSpecificInstrument,
         [&](int n) { return m_api->UnsubscribeSpecificInstrument(list, n); }},
        {"SubscribeMarketDataByExchange", TID_SubscribeMarketDataByExchange,
         [&](int n) { return m_api->SubscribeMarketDataByExchange(&sse, n); }},
        {"UnsubscribeMarketDataByExchange", TID_UnsubscribeMarketDataByExchange,
         [&](int n) { return m_api->UnsubscribeMarketDataByExchange(&sse, n); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int count : {-1, -2, INT_MIN}) {
            EXPECT_EQ(c.call(count), -1) << count;
            EXPECT_FALSE(m_api->GetMulticastReceiver()->PassesFilter("X", "IO2409"));
            EXPECT_FALSE(m_api->GetMulticastReceiver()->PassesFilter("SSE", "Y"));
        }
    }
    // Without a list as well.
    EXPECT_EQ(m_api->SubscribeMarketData(nullptr, -1), -1);
    EXPECT_EQ(m_api->UnsubscribeMarketData(nullptr, -1), -1);
    EXPECT_EQ(m_api->SubscribeSpecificInstrument(nullptr, -1), -1);
    EXPECT_EQ(m_api->UnsubscribeSpecificInstrument(nullptr, -1), -1);
    EXPECT_EQ(m_api->SubscribeMarketDataByExchange(nullptr, -1), -1);
    EXPECT_EQ(m_api->UnsubscribeMarketDataByExchange(nullptr, -1), -1);

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(1), 0);
        ASSERT_TRUE(WaitUntil([&] { return !m_front->GetRequests(c.tid).empty(); }));
        std::vector<TTestPackage> requests = m_front->GetRequests(c.tid);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].fields.size(), 1u);
    }
}

// A list with one entry that does not fit its field, or a null entry, is
// refused whole by every list call over a logged-in session, wherever the
// entry stands in a list of several packages: -1, not one package sent, and
// the multicast receiver's filter left as it was. A list whose names fill
// their fields exactly is then the first request the front gets, its names
// whole.
TEST_F(MarketDataEndToEnd, EveryListCallRefusesANameThatDoesNotFitOrANullEntryAndSendsNothing)
{
    Start(true, true);
    const int instruments = 250; // three packages
    const int exchanges = 120;   // three packages
    const int positions[] = {0, 150, instruments - 1};
    const int exchangePositions[] = {0, 60, exchanges - 1};
    std::vector<std::string> names;
    for (int i = 0; i < instruments; ++i)
        names.push_back("IO2409-C-" + std::to_string(3000 + i));
    const std::string tooLong(31, 'Q');
    CZEBExchangeField plain;
    std::memset(&plain, 0, sizeof(plain));
    std::strcpy(plain.ExchangeID, "SSE");

    struct TInstrumentCall
    {
        const char* name;
        uint32_t tid;
        int (CQuarnWevoUserApiImpl::*call)(char*[], int);
    };
    const TInstrumentCall instrumentCalls[] = {
        {"SubscribeMarketData", TID_SubscribeMarketData, &CQuarnWevoUserApiImpl::SubscribeMarketData},
        {"UnsubscribeMarketData", TID_UnsubscribeMarketData, &CQuarnWevoUserApiImpl::UnsubscribeMarketData},
        {"SubscribeSpecificInstrument", TID_SubscribeSpecificInstrument,
         &CQuarnWevoUserApiImpl::SubscribeSpecificInstrument},
        {"UnsubscribeSpecificInstrument", TID_UnsubscribeSpecificInstrument,
         &CQuarnWevoUserApiImpl::UnsubscribeSpecificInstrument},
    };
    struct TExchangeCall
    {
        const char* name;
        uint32_t tid;
        int (CQuarnWevoUserApiImpl::*call)(CZEBExchangeField*, int);
    };
    const TExchangeCall exchangeCalls[] = {
        {"SubscribeMarketDataByExchange", TID_SubscribeMarketDataByExchange,
         &CQuarnWevoUserApiImpl::SubscribeMarketDataByExchange},
        {"UnsubscribeMarketDataByExchange", TID_UnsubscribeMarketDataByExchange,
         &CQuarnWevoUserApiImpl::UnsubscribeMarketDataByExchange},
    };
    auto filterUntouched = [&] {
        EXPECT_FALSE(m_api->GetMulticastReceiver()->PassesFilter("X", names[0].c_str()));
        EXPECT_FALSE(m_api->GetMulticastReceiver()->PassesFilter("X", names[instruments - 1].c_str()));
        EXPECT_FALSE(m_api->GetMulticastReceiver()->PassesFilter("SSE", "Y"));
    };

    for (const TInstrumentCall& c : instrumentCalls) {
        SCOPED_TRACE(c.name);
        for (int position : positions) {
            for (bool null : {false, true}) {
                SCOPED_TRACE(std::to_string(position) + (null ? " null" : " one too long"));
                std::vector<std::string> list = names;
                list[position] = tooLong;
                std::vector<char*> pointers;
                for (std::string& name : list)
                    pointers.push_back(&name[0]);
                if (null)
                    pointers[position] = nullptr;
                EXPECT_EQ((m_api->*c.call)(pointers.data(), instruments), -1);
                filterUntouched();
            }
        }
    }
    for (const TExchangeCall& c : exchangeCalls) {
        SCOPED_TRACE(c.name);
        for (int position : exchangePositions) {
            for (bool name : {false, true}) {
                SCOPED_TRACE(std::to_string(position) + (name ? " name full" : " identifier full"));
                std::vector<CZEBExchangeField> list(exchanges, plain);
                if (name)
                    std::memset(list[position].ExchangeName, 'N', sizeof(list[position].ExchangeName));
                else
                    std::memset(list[position].ExchangeID, 'I', sizeof(list[position].ExchangeID));
                EXPECT_EQ((m_api->*c.call)(list.data(), exchanges), -1);
                filterUntouched();
            }
        }
    }

    // Names that fill their fields up to their NUL.
    std::string exact(30, 'E');
    std::string second = names[1];
    char* fitting[] = {&exact[0], &second[0]};
    CZEBExchangeField full;
    std::memset(&full, 0, sizeof(full));
    std::memset(full.ExchangeID, 'I', sizeof(full.ExchangeID) - 1);
    std::memset(full.ExchangeName, 'N', sizeof(full.ExchangeName) - 1);
    for (const TInstrumentCall& c : instrumentCalls) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ((m_api->*c.call)(fitting, 2), 0);
        ASSERT_TRUE(WaitUntil([&] { return !m_front->GetRequests(c.tid).empty(); }));
        std::vector<TTestPackage> requests = m_front->GetRequests(c.tid);
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].fields.size(), 2u);
        EXPECT_EQ(requests[0].fields[0].data, exact + std::string(1, '\0'));
    }
    for (const TExchangeCall& c : exchangeCalls) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ((m_api->*c.call)(&full, 1), 0);
        ASSERT_TRUE(WaitUntil([&] { return !m_front->GetRequests(c.tid).empty(); }));
        std::vector<TTestPackage> requests = m_front->GetRequests(c.tid);
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].fields.size(), 1u);
        EXPECT_EQ(requests[0].fields[0].data.substr(0, 70),
                  std::string(8, 'I') + std::string(1, '\0') + std::string(60, 'N') + std::string(1, '\0'));
    }
}

TEST_F(MarketDataEndToEnd, TheMulticastFlagAloneMakesNoReceiver)
{
    const bool modes[][2] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& mode : modes) {
        CTempDir dir;
        CQuarnWevoUserApiImpl* api =
            new CQuarnWevoUserApiImpl(dir.Prefix().c_str(), new CSelectReactor(), mode[0], mode[1]);
        char front[] = "tcp://127.0.0.1:9";
        api->RegisterFront(front);
        api->RegisterFront(front);
        EXPECT_EQ(api->GetUdpReceiver() != nullptr, mode[0] && !mode[1]);
        EXPECT_EQ(api->GetMulticastReceiver() != nullptr, mode[0] && mode[1]);
        // A front registered again (by hand or by a name server) is held once.
        if (api->GetUdpReceiver() != nullptr) {
            EXPECT_EQ(api->GetUdpReceiver()->GetFrontCount(), 1);
        }
        api->Release();
    }
}

TEST_F(MarketDataEndToEnd, AReceiverMadeAfterInitStartsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(MakeFrontAndApi(true, false));
    m_api->Init();
    std::string address = m_front->GetAddress();
    m_api->RegisterFront(&address[0]);
    ASSERT_TRUE(WaitFor("OnFrontConnected", 1));
    ASSERT_NE(m_api->GetUdpReceiver(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return m_api->GetUdpReceiver()->HasSession(); }));
    Login(1);
    ASSERT_TRUE(WaitUntil([&] { return m_api->GetUdpReceiver()->IsLoggedIn(); }));
}

// Fronts the IPv4 UDP receiver cannot use are left out of it with one line
// each (connecting to them ended the process); the receiver logs in
// through the usable front all the same. (A front without a port is
// refused at registration.)
TEST_F(MarketDataEndToEnd, UdpModeLeavesIPv6FrontsOutOfTheReceiver)
{
    kqtest::CStderrCapture capture;
    ASSERT_NO_FATAL_FAILURE(MakeFrontAndApi(true, false));
    const char* unusable[] = {"tcp6://::1:9", "tcp6://localhost:9"};
    for (const char* front : unusable) {
        std::string address = front;
        m_api->RegisterFront(&address[0]);
        EXPECT_TRUE(capture.Contains("Skipped front " + address +
                                     " for UDP market data: the UDP receiver speaks IPv4 with a port only\n"))
            << capture.Text();
    }
    std::string address = m_front->GetAddress();
    m_api->RegisterFront(&address[0]);
    ASSERT_NE(m_api->GetUdpReceiver(), nullptr);
    ASSERT_EQ(m_api->GetUdpReceiver()->GetFrontCount(), 1);
    m_api->GetUdpReceiver()->SetLoginInterval(50);
    m_api->Init();
    ASSERT_TRUE(WaitFor("OnFrontConnected", 1));
    Login(1);
    ASSERT_TRUE(WaitUntil([&] { return m_api->GetUdpReceiver()->IsLoggedIn(); }));
    EXPECT_FALSE(capture.Contains("DesignError"));
}

TEST_F(MarketDataEndToEnd, ReleaseWhileUdpRecordsArrive)
{
    ReleaseWhileRecordsArrive(false);
}

TEST_F(MarketDataEndToEnd, ReleaseWhileMulticastRecordsArrive)
{
    ReleaseWhileRecordsArrive(true);
}

// A depth callback on the multicast receiver's thread subscribes (holding
// the storage mutex, it takes the request mutex and then the filters' lock)
// while the application changes the filters and the front drops the
// session (the API object's thread, holding the request mutex, has the
// receiver switch the filters off, then empties the storage). The filters'
// lock is taken last and alone, so no side waits for another, and records
// flow again after the next login.
TEST_F(MarketDataEndToEnd, DepthCallbackSubscribesWhileTheFrontDropsTheSession)
{
    CMulticastTestSender group;
    // Static: the callback may run until the fixture releases the API object
    // after a failed assertion.
    static std::atomic<int> subscribed;
    subscribed.store(0);
    m_spi.m_OnDepth = [this] {
        if (m_api->GetApiReactor()->IsCurrentThread())
            return;
        char a[] = "IO2409";
        char* list[] = {a};
        m_api->SubscribeMarketData(list, 1);
        subscribed.fetch_add(1);
    };
    Start(true, true);
    JoinGroup(group);
    CFlood flood([&] { group.SendDepthMarketData(TextRecord("IO2409", "CFFEX")); });
    ASSERT_TRUE(WaitUntil([&] { return subscribed.load() >= 10; }));
    // The application changes the filters while the receiver reads them.
    char other[] = "OTHER";
    char* others[] = {other};
    for (int i = 0; i < 50; ++i) {
        m_api->SubscribeMarketData(others, 1);
        m_api->UnsubscribeMarketData(others, 1);
    }

    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(WaitFor("OnFrontConnected", 2));
    Login(2);
    int before = subscribed.load();
    JoinGroup(group);
    ASSERT_TRUE(WaitUntil([&] { return subscribed.load() >= before + 10; }));
    // Before the counter the callback uses goes.
    m_api->Release();
    m_api = nullptr;
}

using MarketDataDeathTest = MarketDataEndToEnd;

// A receiver's thread is a callback thread like the API object's own: the
// receiver would otherwise join and delete itself while running.
TEST_F(MarketDataDeathTest, ReleaseOrJoinFromAReceiverCallbackIsADesignError)
{
    KQ_SKIP_FATAL_FROM_A_THREAD_UNDER_WINE();
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    struct Case
    {
        bool multicast;
        bool join;
        const char* text;
    };
    const Case cases[] = {
        {false, false, "DesignError:Release called from a callback"},
        {false, true, "DesignError:Join called from a callback"},
        {true, false, "DesignError:Release called from a callback"},
        {true, true, "DesignError:Join called from a callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.multicast ? "multicast " : "udp ") + (c.join ? "Join" : "Release"));
        EXPECT_EXIT(
            {
                kqtest::StdoutToStderr();
                ReleaseOrJoinFromAReceiverCallback(c.multicast, c.join);
            },
            ::testing::ExitedWithCode(1), c.text);
    }
}

} // namespace
