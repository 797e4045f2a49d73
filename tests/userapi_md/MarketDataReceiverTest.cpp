// The UDP and multicast market-data receivers against loopback senders,
// with a stand-in for the API object that owns the storage.

#include "support/CMulticastTestSender.h"
#include "support/CUdpTestSender.h"
#include "support/EventRecorder.h"
#include "support/FakeChannel.h"
#include "support/ReactorThread.h"
#include "support/ReconnectClock.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include "platform/CMutex.h"
#include "platform/CMutexGuard.h"
#include "platform/SocketApi.h"
#include "event/CSelectReactor.h"
#include "userapi_se/md/CDepthMarketDataBook.h"
#include "userapi_se/md/CMarketDataOwner.h"
#include "userapi_se/md/CMulticastMDUserApiImplBase.h"
#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"
#include "userapi_se/CRecordingUserSpi.h"
#include "userapi_se/md/CUdpMDUserApiImplBase.h"
#include "userapi_se/md/DepthMarketDataMerge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using kqtest::WaitUntil;

class CFakeOwner : public CMarketDataOwner
{
public:
    CDepthMarketDataBook* GetDepthMarketDataBook() override { return &book; }
    CQuarnWevoUserSpi* GetMarketDataSpi() override { return &spi; }
    void ReqMulticastGroupInfo(const CZEBMulticastGroupInfoField* info) override { groupRequests.Add(*info); }
    std::vector<CZEBMulticastGroupInfoField> GroupRequests() const { return groupRequests.Snapshot(); }
    std::vector<CZEBDepthMarketDataField> Depth()
    {
        std::vector<CZEBDepthMarketDataField> out;
        for (const TRecordedUserCall& call : spi.Calls())
            if (call.Name == "OnRtnDepthMarketData")
                out.push_back(call.FieldAs<CZEBDepthMarketDataField>());
        return out;
    }
    std::vector<CZEBForQuoteRspField> ForQuotes()
    {
        std::vector<CZEBForQuoteRspField> out;
        for (const TRecordedUserCall& call : spi.Calls())
            if (call.Name == "OnRtnForQuoteRsp")
                out.push_back(call.FieldAs<CZEBForQuoteRspField>());
        return out;
    }

    CDepthMarketDataBook book;
    CRecordingUserSpi spi;
    kqtest::EventRecorder<CZEBMulticastGroupInfoField> groupRequests;
};

CZEBDepthMarketDataField Depth(const char* instrument, const char* exchange, double last)
{
    CZEBDepthMarketDataField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, exchange);
    std::strcpy(f.UpdateTime, "10:00:00");
    std::strcpy(f.ActionDay, "20240910");
    f.LastPrice = last;
    f.Volume = 10;
    f.BidPrice1 = last - 1;
    f.BidVolume1 = 3;
    f.AskPrice1 = last + 1;
    f.AskVolume1 = 4;
    f.PreSettlementPrice = DBL_MAX;
    f.PreClosePrice = DBL_MAX;
    f.UpperLimitPrice = DBL_MAX;
    f.LowerLimitPrice = DBL_MAX;
    f.PreDelta = DBL_MAX;
    f.CurrDelta = DBL_MAX;
    return f;
}

CZEBForQuoteRspField ForQuote(const char* instrument, const char* exchange)
{
    CZEBForQuoteRspField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.TradingDay, "20240910");
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ForQuoteSysID, "FQ1");
    std::strcpy(f.ForQuoteTime, "10:00:01");
    std::strcpy(f.ActionDay, "20240910");
    std::strcpy(f.ExchangeID, exchange);
    return f;
}

// ---- UDP ----

TEST(UdpAddress, FromTheFrontAddressWithoutItsProxyPartAndOnlyForIPv4WithAPort)
{
    struct TCase
    {
        const char* front;
        const char* udp;
    } cases[] = {
        {"tcp://127.0.0.1:17001", "udpp://127.0.0.1:17001"},
        {"tcp://front.example:17001/extra", "udpp://front.example:17001"},
        {"socks5://10.0.0.1:17001/alice:secret@127.0.0.1:1080", "udpp://10.0.0.1:17001"},
        {"socks4://10.0.0.1:17001/bob@127.0.0.1:1080", "udpp://10.0.0.1:17001"},
        {"nocolon", ""},
        // Fronts the IPv4 receiver cannot send to.
        {"tcp6://::1:17999", ""},
        {"ssl6://::1:17999", ""},
        {"tcp6://localhost:17999", ""},
        {"tcp://127.0.0.1", ""},
        {"tcp://127.0.0.1/extra", ""},
        {"tcp://127.0.0.1:0", ""},
        {"tcp://127.0.0.1:port", ""},
        {"tcp://127.0.0.1:70000", ""},
        {"tcp://:17001", ""},
        {"socks5://10.0.0.1/alice:secret@127.0.0.1:1080", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CUdpMDUserApiImplBase::MakeUdpAddress(c.front), c.udp) << c.front;
    EXPECT_EQ(CUdpMDUserApiImplBase::MakeUdpAddress(nullptr), "");
}

// The login texts the sender received, in order.
std::vector<std::string> LoginTexts(CUdpTestSender& sender)
{
    std::vector<std::string> logins;
    for (const std::string& d : sender.Received())
        if (d.compare(0, 11, "`0x00003000") == 0)
            logins.push_back(d);
    return logins;
}

// The receiver's reactor on a manual clock: a login is repeated only when
// the test lets the login interval pass.
class UdpReceiver : public ::testing::Test
{
protected:
    static const uint32_t kLoginIntervalMs = 50;

    void SetUp() override
    {
        receiver = new CUdpMDUserApiImplBase(new CSelectReactor(&clock));
        receiver->SetLoginInterval(static_cast<int>(kLoginIntervalMs));
        receiver->RegisterFront(sender.Address().c_str());
        receiver->RegisterFront(sender.Address().c_str()); // held once
    }
    void TearDown() override
    {
        if (receiver != nullptr)
            receiver->Release();
    }
    void Start(bool owner = true)
    {
        if (owner)
            receiver->SetOwner(&owner_);
        ASSERT_TRUE(receiver->Init());
        ASSERT_TRUE(WaitUntil([&] { return receiver->HasSession(); }));
    }
    int LoginsReceived() { return static_cast<int>(LoginTexts(sender).size()); }
    // Lets login intervals pass; the timers then due have fired on return.
    void PassIntervals(int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, kLoginIntervalMs));
    }
    // Waits until pred holds, letting a login interval pass at each check.
    bool WaitPassingIntervals(const std::function<bool()>& pred)
    {
        return WaitUntil([&] { return pred() || !kqtest::AdvanceAndTurn(&clock, kLoginIntervalMs); }) && pred();
    }
    // Waits until the receiver's loop has turned through a whole polling
    // step that began after this call: a datagram already sent to it has
    // been read and handled.
    void TurnThrough()
    {
        ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, 0));
        ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, 0));
    }

    kqtest::ManualClock clock;
    CUdpTestSender sender;
    CFakeOwner owner_;
    CUdpMDUserApiImplBase* receiver = nullptr;
};

TEST_F(UdpReceiver, LoginTextIsRepeatedUntilAnswered)
{
    sender.SetAnswerLogin(false);
    Start();
    receiver->Login(4711); // sent at once, then once per interval
    PassIntervals(2);
    ASSERT_TRUE(WaitUntil([&] { return LoginsReceived() >= 3; }));
    std::vector<std::string> received = sender.Received();
    EXPECT_EQ(received[0], "`0x000030004711~");
    EXPECT_EQ(sender.LastLoginNumber(), 4711);
    EXPECT_FALSE(receiver->IsLoggedIn());
    sender.SetAnswerLogin(true);
    PassIntervals(1);
    ASSERT_TRUE(WaitUntil([&] { return receiver->IsLoggedIn(); }));
    ASSERT_TRUE(sender.Drain());
    int count = LoginsReceived();
    PassIntervals(4);
    ASSERT_TRUE(sender.Drain());
    EXPECT_EQ(LoginsReceived(), count);
}

TEST_F(UdpReceiver, LoginZeroIsSentOnceAndNeverRepeated)
{
    sender.SetAnswerLogin(false);
    Start();
    receiver->Login(0);
    ASSERT_TRUE(WaitUntil([&] { return LoginsReceived() == 1; }));
    PassIntervals(4);
    ASSERT_TRUE(sender.Drain());
    EXPECT_EQ(LoginsReceived(), 1);
    EXPECT_EQ(sender.Received()[0], "`0x000030000~");
}

TEST_F(UdpReceiver, DepthRecordsAreMergedWithTheStoreAndDelivered)
{
    Start();
    CZEBDepthMarketDataField stored = Depth("IO2409", "CFFEX", 3000);
    stored.LowerLimitPrice = 3000.5;
    stored.BidPrice2 = 2998;
    stored.BidVolume2 = 9;
    std::strcpy(stored.TradingDay, "20240910");
    owner_.book.StoreFull(stored);
    receiver->Login(7);
    ASSERT_TRUE(WaitUntil([&] { return receiver->IsLoggedIn(); }));

    ASSERT_TRUE(sender.SendFromSecondSocket(CUdpTestSender::DepthMarketDataRecord(1, Depth("IO2409", "CFFEX", 1))));
    ASSERT_TRUE(sender.SendDepthMarketData(1, Depth("IO2409", "CFFEX", 3050)));
    CZEBDepthMarketDataField withLimit = Depth("IO2409", "CFFEX", 3060);
    withLimit.LowerLimitPrice = 3100;
    ASSERT_TRUE(sender.SendDepthMarketData(2, withLimit));
    ASSERT_TRUE(sender.SendForQuote(ForQuote("IO2409", "CFFEX")));
    ASSERT_TRUE(WaitUntil([&] { return owner_.Depth().size() >= 2 && owner_.ForQuotes().size() == 1; }));

    std::vector<CZEBDepthMarketDataField> depth = owner_.Depth();
    ASSERT_EQ(depth.size(), 2u); // the foreign datagram was dropped
    EXPECT_EQ(depth[0].LastPrice, 3050);
    EXPECT_EQ(depth[0].LowerLimitPrice, 3000.5);
    EXPECT_EQ(depth[0].BidPrice2, 2998);
    EXPECT_EQ(depth[0].BidVolume2, 9);
    EXPECT_STREQ(depth[0].TradingDay, "20240910");
    EXPECT_EQ(depth[1].LowerLimitPrice, 3100);
    owner_.book.Inspect([](CQuarnTopicDepthMarketDataStorage& storage) {
        EXPECT_EQ(storage.Find(0, "IO2409", "CFFEX")->LowerLimitPrice, 3100);
        EXPECT_EQ(storage.GetCount(), 1);
    });
    EXPECT_STREQ(owner_.ForQuotes()[0].ForQuoteSysID, "FQ1");
}

TEST_F(UdpReceiver, RecordsBeforeTheOwnerIsSetAreDropped)
{
    Start(false);
    receiver->Login(9);
    ASSERT_TRUE(WaitUntil([&] { return sender.LoginRequestCount() >= 1; }));
    PassIntervals(1);
    ASSERT_TRUE(WaitUntil([&] { return sender.LoginRequestCount() >= 2; }));
    // The login answer arrived but was not taken: still not logged in.
    EXPECT_FALSE(receiver->IsLoggedIn());
    ASSERT_TRUE(sender.SendDepthMarketData(1, Depth("A", "SSE", 1)));
    // Loopback delivers it at once; the receiver's thread has read it
    // after a whole turn.
    TurnThrough();
    receiver->SetOwner(&owner_);
    PassIntervals(1);
    ASSERT_TRUE(WaitUntil([&] { return receiver->IsLoggedIn(); }));
    ASSERT_TRUE(sender.SendDepthMarketData(1, Depth("B", "SSE", 2)));
    ASSERT_TRUE(WaitUntil([&] { return owner_.Depth().size() == 1; }));
    EXPECT_STREQ(owner_.Depth()[0].InstrumentID, "B");
}

TEST_F(UdpReceiver, LostTcpSessionClosesTheUdpSessionAndStopsTheLogin)
{
    Start();
    receiver->Login(5);
    ASSERT_TRUE(WaitUntil([&] { return receiver->IsLoggedIn(); }));
    ASSERT_TRUE(sender.Drain());
    int logins = LoginsReceived();
    receiver->Disconnect();
    EXPECT_FALSE(receiver->IsLoggedIn());
    // The session is closed and a new one is made; nothing is sent on it
    // until the next TCP login.
    // The new session comes with the factory's next timer.
    ASSERT_TRUE(WaitPassingIntervals([&] { return receiver->GetSessionCount() == 1 && receiver->HasSession(); }));
    PassIntervals(4);
    ASSERT_TRUE(sender.Drain());
    EXPECT_EQ(LoginsReceived(), logins);
    EXPECT_FALSE(receiver->IsLoggedIn());
    receiver->Login(6);
    ASSERT_TRUE(WaitPassingIntervals([&] { return receiver->IsLoggedIn(); }));
    EXPECT_EQ(sender.LastLoginNumber(), 6);
}

// A TCP session lost while there is no UDP session (here before Init)
// ends its login all the same: the UDP session made afterwards sends
// nothing until the next login, and then that login's value.
TEST(UdpReceiverLogin, LostTcpSessionWithoutAUdpSessionForgetsTheLoginValue)
{
    CUdpTestSender sender;
    sender.SetAnswerLogin(false);
    kqtest::ManualClock clock;
    CUdpMDUserApiImplBase* receiver = new CUdpMDUserApiImplBase(new CSelectReactor(&clock));
    receiver->RegisterFront(sender.Address().c_str());
    receiver->Login(5); // no session: nothing is sent yet
    receiver->Disconnect();
    ASSERT_TRUE(receiver->Init());
    ASSERT_TRUE(WaitUntil([&] { return receiver->HasSession(); }));
    // The login interval passes and the loop turns twice: a login value
    // still held has been written by now.
    clock.Advance(UDPMD_LOGIN_INTERVAL_MS);
    uint64_t reads = clock.Reads();
    ASSERT_TRUE(WaitUntil([&] { return clock.Reads() >= reads + 2; }));
    receiver->Login(6);
    ASSERT_TRUE(WaitUntil([&] { return !LoginTexts(sender).empty(); }));
    EXPECT_EQ(LoginTexts(sender)[0], "`0x000030006~");
    EXPECT_FALSE(receiver->IsLoggedIn());
    receiver->Release();
}

TEST_F(UdpReceiver, ReleaseBeforeInit)
{
    receiver->SetOwner(&owner_);
    receiver->Release();
    receiver = nullptr;
}

// ---- multicast ----

// A UDP socket bound to 127.0.0.1 stands for the TCP connection whose local
// address the receiver reads.
class LoopbackChannel
{
public:
    LoopbackChannel()
    {
        fd = SocketOpen(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in local;
        std::memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local));
        channel = new kqtest::FakeChannel(CHANNEL_TYPE_STREAM, fd);
    }
    ~LoopbackChannel()
    {
        delete channel;
        CloseSocket(fd);
    }
    int fd;
    kqtest::FakeChannel* channel;
};

class MulticastReceiver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        receiver = new CMulticastMDUserApiImplBase(new CSelectReactor(), &owner_);
        receiver->SetInterfaces({"192.0.2.1"}); // not this host's: its join fails
        receiver->SetJoinWaits(2000, 100);
    }
    void TearDown() override { receiver->Release(); }
    void Announce()
    {
        CZEBMulticastGroupInfoField info;
        sender.FillGroupInfo(&info);
        receiver->SetGroupInfo(&info, local.channel);
    }
    // Sends a heartbeat until the receiver has reported the group.
    void WaitForGroupRequest()
    {
        ASSERT_TRUE(WaitUntil([&] {
            sender.Send(std::string("\x60\x7E", 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return !owner_.GroupRequests().empty();
        }));
    }

    CFakeOwner owner_;
    CMulticastTestSender sender;
    LoopbackChannel local;
    CMulticastMDUserApiImplBase* receiver = nullptr;
};

TEST_F(MulticastReceiver, JoinsOnTheTcpAddressReportsTheGroupOnceAndFilters)
{
    receiver->Init();
    Announce();
    WaitForGroupRequest();
    std::vector<CZEBMulticastGroupInfoField> requests = owner_.GroupRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].GroupIP, sender.GroupIP());
    EXPECT_EQ(requests[0].GroupPort, sender.Port());
    EXPECT_STREQ(requests[0].SourceIP, "127.0.0.1");
    EXPECT_EQ(receiver->GetJoinAttempts().front(), "127.0.0.1");

    char ioName[] = "IO2409";
    char* instruments[] = {ioName};
    receiver->SubscribeInstruments(instruments, 1);
    CZEBExchangeField sse;
    std::memset(&sse, 0, sizeof(sse));
    std::strcpy(sse.ExchangeID, "SSE");
    receiver->SubscribeExchanges(&sse, 1);

    ASSERT_TRUE(sender.SendFromForeignPort(CUdpTestSender::DepthMarketDataRecord(1, Depth("IO2409", "CFFEX", 1))));
    ASSERT_TRUE(sender.SendDepthMarketData(Depth("OTHER", "CFFEX", 5))); // stored, not delivered
    ASSERT_TRUE(sender.SendDepthMarketData(Depth("IO2409", "CFFEX", 3050)));
    ASSERT_TRUE(sender.SendDepthMarketData(Depth("10004000", "SSE", 0.5)));
    ASSERT_TRUE(sender.SendForQuote(ForQuote("IO2409", "CFFEX")));
    ASSERT_TRUE(sender.SendForQuote(ForQuote("X", "SZSE")));
    // One more that passes, read after all the others (one source, in
    // order): when it is delivered, every record before it was handled.
    ASSERT_TRUE(sender.SendForQuote(ForQuote("IO2409", "CFFEX")));
    ASSERT_TRUE(WaitUntil([&] { return owner_.ForQuotes().size() >= 2; }));
    std::vector<CZEBDepthMarketDataField> depth = owner_.Depth();
    ASSERT_EQ(depth.size(), 2u);
    EXPECT_STREQ(depth[0].InstrumentID, "IO2409");
    EXPECT_EQ(depth[0].LastPrice, 3050);
    EXPECT_STREQ(depth[1].InstrumentID, "10004000");
    EXPECT_EQ(owner_.ForQuotes().size(), 2u);
    owner_.book.Inspect([](CQuarnTopicDepthMarketDataStorage& storage) {
        EXPECT_NE(storage.Find(0, "OTHER", "CFFEX"), nullptr);
        EXPECT_EQ(storage.Find(0, "IO2409", "CFFEX")->LastPrice, 3050);
    });
    EXPECT_EQ(owner_.GroupRequests().size(), 1u);
}

TEST_F(MulticastReceiver, TheFirstDatagramAfterAJoinIsNotDelivered)
{
    receiver->Init();
    char name[] = "IO2409";
    char* instruments[] = {name};
    receiver->SubscribeInstruments(instruments, 1);
    Announce();
    ASSERT_TRUE(WaitUntil([&] { return receiver->GetJoinCount() == 1; }));
    // The first record from the source only reports the group.
    ASSERT_TRUE(sender.SendDepthMarketData(Depth("IO2409", "CFFEX", 100)));
    ASSERT_TRUE(WaitUntil([&] { return !owner_.GroupRequests().empty(); }));
    ASSERT_TRUE(sender.Send(std::string("\x60\x7E", 2))); // a heartbeat: ignored
    ASSERT_TRUE(sender.SendDepthMarketData(Depth("IO2409", "CFFEX", 999)));
    // Records from one source are read in order: the first delivered one
    // comes after the first record had been handled.
    ASSERT_TRUE(WaitUntil([&] { return !owner_.Depth().empty(); }));
    std::vector<CZEBDepthMarketDataField> depth = owner_.Depth();
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(depth[0].LastPrice, 999);
    owner_.book.Inspect([](CQuarnTopicDepthMarketDataStorage& storage) { EXPECT_EQ(storage.GetCount(), 1); });
}

// A lost session switches the filters off before SetGroupInfo returns, not
// when the receiver's thread comes to stop receiving (held there): a
// subscription made after the call keeps its entry once the stop has gone
// through (a join after it shows it has).
TEST_F(MulticastReceiver, LostSessionSwitchesTheFiltersOff)
{
    // Shared with the hook, which the receiver keeps past the test's body.
    std::shared_ptr<kqtest::HeldStep> stop = std::make_shared<kqtest::HeldStep>();
    receiver->SetBeforeReceivingStops([stop] { stop->Hold(); });
    receiver->Init();
    char name[] = "IO2409";
    char* instruments[] = {name};
    receiver->SubscribeInstruments(instruments, 1);
    EXPECT_TRUE(receiver->PassesFilter("CFFEX", "IO2409"));
    receiver->SetGroupInfo(nullptr, nullptr);
    const bool reached = stop->reached.Wait();
    const bool offAtTheCall = !receiver->PassesFilter("CFFEX", "IO2409");
    receiver->SubscribeInstruments(instruments, 1);
    stop->letGo.Open();
    ASSERT_TRUE(reached) << "the receiver's thread never came to the stop";
    EXPECT_TRUE(offAtTheCall) << "the filter was on until the receiver's thread stopped";
    Announce();
    ASSERT_TRUE(WaitUntil([&] { return !receiver->GetJoinAttempts().empty(); }));
    EXPECT_TRUE(receiver->PassesFilter("CFFEX", "IO2409")) << "the stop switched off a later subscription";
}

TEST_F(MulticastReceiver, FilterRules)
{
    std::string longName(40, 'L');
    char on[] = "ON";
    char* list[] = {on, &longName[0], nullptr};
    receiver->SubscribeInstruments(list, 3);
    char never[] = "NEVER";
    char* off[] = {never};
    receiver->UnsubscribeInstruments(off, 1);
    CZEBExchangeField exchanges[2];
    std::memset(exchanges, 0, sizeof(exchanges));
    std::strcpy(exchanges[0].ExchangeID, "SSE");
    std::memset(exchanges[1].ExchangeID, 'E', sizeof(exchanges[1].ExchangeID)); // cut to 8
    receiver->SubscribeExchanges(exchanges, 2);
    EXPECT_TRUE(receiver->PassesFilter("X", "ON"));
    EXPECT_TRUE(receiver->PassesFilter("X", std::string(30, 'L').c_str()));
    EXPECT_TRUE(receiver->PassesFilter("X", ""));
    EXPECT_FALSE(receiver->PassesFilter("X", "NEVER"));
    EXPECT_TRUE(receiver->PassesFilter("SSE", "NEVER"));
    EXPECT_TRUE(receiver->PassesFilter("EEEEEEEE", "NEVER"));
    receiver->UnsubscribeExchanges(exchanges, 1);
    EXPECT_FALSE(receiver->PassesFilter("SSE", "NEVER"));
    receiver->SubscribeInstruments(nullptr, 3); // nothing to read: ignored
}

TEST_F(MulticastReceiver, BadGroupRecordsAreSkipped)
{
    receiver->Init();
    struct TCase
    {
        const char* group;
        int port;
        const char* source;
    } cases[] = {
        {"239.255.1.1", 0, "127.0.0.1"},       {"239.255.1.1", 65536, "127.0.0.1"}, {"239.255.1.1", -5, "127.0.0.1"},
        {"not-an-address", 5000, "127.0.0.1"}, {"239.255.1.1", 5000, "999.1.1.1"},  {"", 5000, "127.0.0.1"},
    };
    for (const TCase& c : cases) {
        CZEBMulticastGroupInfoField info;
        std::memset(&info, 0, sizeof(info));
        std::strcpy(info.GroupIP, c.group);
        std::strcpy(info.SourceIP, c.source);
        info.GroupPort = c.port;
        receiver->SetGroupInfo(&info, local.channel);
    }
    // A synchronous event of the receiver's reactor itself: handled after
    // whatever the records above queued.
    receiver->GetReactor()->SendEvent(nullptr, kqtest::kSettleEvent, 0, nullptr);
    EXPECT_TRUE(receiver->GetJoinAttempts().empty());
}

TEST_F(MulticastReceiver, MovesOnAfterTheWaitAndStartsAgainAfterThePause)
{
    receiver->SetJoinWaits(300, 100);
    receiver->Init();
    Announce();
    // Nothing is sent: 127.0.0.1, then 192.0.2.1 (its join fails at once),
    // the pause, and 127.0.0.1 again.
    ASSERT_TRUE(WaitUntil([&] { return receiver->GetJoinAttempts().size() >= 3; }));
    std::vector<std::string> attempts = receiver->GetJoinAttempts();
    EXPECT_EQ(attempts[0], "127.0.0.1");
    EXPECT_EQ(attempts[1], "192.0.2.1");
    EXPECT_EQ(attempts[2], "127.0.0.1");
}

// The joining cycle driven by hand: the test delivers the receiver's events
// and fires its timers on its own thread, so that events of an earlier
// cycle can be left queued behind a stop or a new announcement. The TCP
// address 127.0.0.1 takes the join; 192.0.2.1 is not this host's and fails
// at once.
class MulticastJoinCycle : public ::testing::Test
{
protected:
    void SetUp() override { Renew(); }
    void TearDown() override { receiver->Release(); }
    // A receiver of its own for each case.
    void Renew()
    {
        if (receiver != nullptr)
            receiver->Release();
        reactor = new kqtest::ManualReactor(&clock);
        receiver = new CMulticastMDUserApiImplBase(reactor, &owner_);
        receiver->SetInterfaces({"192.0.2.1"});
        receiver->SetJoinWaits(300, 100);
    }
    // A: the group is announced; S: the TCP session is lost; D: the queued
    // events are delivered (and those they post); T: 300 ms pass and the
    // timers due fire, their events staying queued.
    void Run(const std::string& script)
    {
        for (char step : script) {
            switch (step) {
            case 'A': {
                CZEBMulticastGroupInfoField info;
                sender.FillGroupInfo(&info);
                receiver->SetGroupInfo(&info, local.channel);
                break;
            }
            case 'S':
                receiver->SetGroupInfo(nullptr, nullptr);
                break;
            case 'D':
                reactor->Deliver();
                break;
            case 'T':
                clock.Advance(300);
                reactor->Expire();
                break;
            default:
                FAIL() << "unknown step " << step;
            }
        }
    }

    kqtest::ManualClock clock;
    kqtest::ManualReactor* reactor = nullptr;
    CFakeOwner owner_;
    CMulticastTestSender sender;
    LoopbackChannel local;
    CMulticastMDUserApiImplBase* receiver = nullptr;
};

// Only the cycle of the latest announcement joins, and none after a stop,
// whatever was still queued from before.
TEST_F(MulticastJoinCycle, EventsAndTimersOfAnEndedCycleDoNothing)
{
    struct TCase
    {
        const char* what;
        const char* script;
        std::vector<std::string> attempts;
    } cases[] = {
        {"the cycle moves on and starts again after the pause", "ADTDTD", {"127.0.0.1", "192.0.2.1", "127.0.0.1"}},
        {"a stop during the join wait", "ADSDTDTD", {"127.0.0.1"}},
        {"a stop queued behind the announcement", "ASDTDTDTD", {}},
        {"a stop queued behind the lapsed wait's event", "ADTSDTDTD", {"127.0.0.1", "192.0.2.1"}},
        {"two announcements in a row", "AAD", {"127.0.0.1"}},
        {"an announcement as the join wait lapses", "ADATD", {"127.0.0.1", "127.0.0.1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Renew();
        Run(c.script);
        EXPECT_EQ(receiver->GetJoinAttempts(), c.attempts);
    }
}

TEST_F(MulticastReceiver, WithoutALocalAddressTheFirstJoinIsOnAnyInterface)
{
    receiver->Init();
    CZEBMulticastGroupInfoField info;
    sender.FillGroupInfo(&info);
    receiver->SetGroupInfo(&info, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !receiver->GetJoinAttempts().empty(); }));
    EXPECT_EQ(receiver->GetJoinAttempts()[0], "0.0.0.0");
}

} // namespace
