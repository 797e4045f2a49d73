// The UDP heartbeat layer: which datagrams it keeps, when it sends, and the
// bytes it sends, on a reactor whose clock the test moves.

#include "support/Wait.h"
#include "network/CServiceName.h"
#include "ptopudpchannelprotocol/CPTOPUdpChannelProtocol.h"
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatPackage.h"
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatProtocol.h"
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatSession.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionCallback.h"
#include "ptopudpnetwork/CPTOPUdpChannel.h"
#include "ptopudpnetwork/CPTOPUdpNetworkFactory.h"
#include "support/ReactorThread.h"
#include "support/RecordingUdpSessionCallback.h"
#include "support/TestClock.h"
#include "support/CUdpTestSender.h"
#include "UdpSessionTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using kqtest::WaitUntil;

namespace {

// The exact bytes of a heartbeat; HeartbeatsSeen counts only datagrams equal to these two bytes,
// so a longer datagram that begins with them is not counted.
const std::string kHeartbeat("\x60\x7E", 2);

class PTOPUdpHeartBeatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reactor reads the test's clock, so its timers fire only when Advance moves that
        // clock.
        m_reactor.reset(new CSelectReactor(&m_clock));
        CServiceName name(m_sender.Address().c_str());
        CChannel* channel = g_PTOPUdpNetworkFactory.Connect(&name);
        ASSERT_NE(nullptr, channel);
        // The session is held raw and deleted in TearDown, after the reactor thread, if one was
        // started, has been stopped and joined.
        m_session = new CPTOPUdpHeartBeatSession(m_reactor.get(), channel);
        m_upper.reset(new CRecordingUpper(m_reactor.get()));
        // Units that the session's heartbeat protocol passes up are recorded in m_upper.
        m_upper->AttachLower(m_session->GetHeartBeatProtocol(), 1);
        m_probe.reset(new kqtest::RunOnReactor(m_reactor.get()));
        m_reactor->RegisterIO(m_session);
    }
    void TearDown() override
    {
        // The reactor is stopped and joined first, so that no reactor thread touches the session,
        // upper layer or probe while they are destroyed; m_running is set only after Create
        // succeeded.
        if (m_running) {
            m_reactor->Stop(255);
            m_reactor->Join();
        }
        m_upper.reset();
        delete m_session;
        m_probe.reset();
        m_reactor.reset();
    }
    void Run()
    {
        ASSERT_TRUE(m_reactor->Create());
        m_running = true;
    }
    // Moves the clock and waits until the reactor has run its timers at the
    // new time.
    void Advance(uint32_t ms)
    {
        m_clock.Advance(ms);
        uint32_t target = m_clock.NowMs();
        // The signed difference still ends the wait across a wrap of the 32-bit millisecond count:
        // a target of 0xFFFFFFF0 and a reactor clock of 0x10 give 0x20, which is at least 0.
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int32_t>(m_reactor->GetClock() - target) >= 0; }));
        // A round trip through the reactor, so that the loop that saw the new time has finished
        // running its timers before Advance returns.
        m_probe->Run([] {});
    }
    size_t HeartbeatsSeen()
    {
        size_t n = 0;
        for (const std::string& datagram : m_sender.Received())
            n += datagram == kHeartbeat ? 1 : 0;
        return n;
    }

    kqtest::RunningClock m_clock;
    CUdpTestSender m_sender;
    std::unique_ptr<CSelectReactor> m_reactor;
    CPTOPUdpHeartBeatSession* m_session = nullptr;
    std::unique_ptr<CRecordingUpper> m_upper;
    std::unique_ptr<kqtest::RunOnReactor> m_probe;
    bool m_running = false;
};

} // namespace

TEST_F(PTOPUdpHeartBeatTest, TwoByteDatagramsStopHereAllOthersGoUpWhole)
{
    Run();
    // The sender learns the client's port from a datagram of the client.
    ASSERT_EQ(2, m_session->GetChannel()->Write(2, "hi"));
    ASSERT_TRUE(WaitUntil([&] { return m_sender.HasClient(); }));
    // Three of these are exactly two bytes (the heartbeat, "ab" and two zero bytes) and stop in
    // the heartbeat layer; "x", the three bytes that begin like a heartbeat, and "abc" go up whole
    // and in order.
    const std::string datagrams[] = {
        kHeartbeat, "x", std::string("ab"), std::string("\x60\x7E\x00", 3), std::string("\0\0", 2), "abc"};
    for (const std::string& d : datagrams)
        ASSERT_TRUE(m_sender.Send(d));
    ASSERT_TRUE(WaitUntil([&] { return m_upper->Count() == 3; }));
    std::vector<std::string> expected = {"x", std::string("\x60\x7E\x00", 3), "abc"};
    EXPECT_EQ(expected, m_upper->Units());

    // A heartbeat alone counts as traffic. (The clock stands still from here,
    // so that the second the heartbeat is stamped with is the one read.)
    m_clock.Hold();
    Advance(10000);
    // Last activity is kept in seconds of the reactor clock: a clock of 12345 ms reads as 12.
    uint32_t now = m_reactor->GetClock() / 1000;
    // The clock has moved 10 s since the earlier datagrams, so the last activity is still an older
    // second.
    EXPECT_NE(now, m_session->GetHeartBeatProtocol()->GetLastActivity());
    ASSERT_TRUE(m_sender.SendHeartbeat());
    ASSERT_TRUE(WaitUntil([&] { return m_session->GetHeartBeatProtocol()->GetLastActivity() == now; }));
    // The heartbeat updated the activity but went no higher: the count is still the three units
    // from above.
    EXPECT_EQ(3u, m_upper->Count());
}

TEST_F(PTOPUdpHeartBeatTest, IdleLinkSendsOneHeartbeatPerTickBusyLinkNone)
{
    m_session->EnableHeartbeat(true);
    // A second enable must not add a second timer: the checks below see exactly one heartbeat per
    // interval.
    m_session->EnableHeartbeat(true); // once is enough
    Run();
    Advance(kUdpHeartbeatIntervalMs);
    ASSERT_TRUE(WaitUntil([&] { return HeartbeatsSeen() == 1; }));
    // Exactly the two bytes, nothing behind them.
    EXPECT_EQ(kHeartbeat, m_sender.Received()[0]);
    Advance(kUdpHeartbeatIntervalMs);
    ASSERT_TRUE(WaitUntil([&] { return HeartbeatsSeen() == 2; }));

    // A datagram every 3 seconds keeps the link from being idle.
    for (int i = 0; i < 4; i++) {
        // Four rounds of 3000 ms with a datagram each; the sender can answer because it learned
        // the client's port from the heartbeats.
        Advance(3000);
        size_t before = m_upper->Count();
        ASSERT_TRUE(m_sender.Send("data"));
        ASSERT_TRUE(WaitUntil([&] { return m_upper->Count() == before + 1; }));
    }
    Advance(1000);
    EXPECT_EQ(2u, HeartbeatsSeen());
    // Only the two heartbeats ever reached the sender: no heartbeat was sent during the busy
    // stretch.
    EXPECT_EQ(2u, m_sender.ReceivedCount());
}

TEST_F(PTOPUdpHeartBeatTest, SwitchedOffSendsNothing)
{
    m_session->EnableHeartbeat(false); // already off: nothing
    m_session->EnableHeartbeat(true);
    m_session->EnableHeartbeat(false);
    EXPECT_FALSE(m_session->GetHeartBeatProtocol()->IsHeartbeatEnabled());
    Run();
    Advance(3 * kUdpHeartbeatIntervalMs);
    // A known datagram gives the wait an end; a count of 1 shows that it was the only thing sent
    // over three intervals.
    ASSERT_EQ(2, m_session->GetChannel()->Write(2, "hi"));
    ASSERT_TRUE(WaitUntil([&] { return m_sender.ReceivedCount() == 1; }));
    EXPECT_EQ(0u, HeartbeatsSeen());
}

TEST(PTOPUdpHeartBeatPackage, MakesTheTwoBytesOnlyWithABuffer)
{
    CPTOPUdpHeartBeatPackage none;
    // Without a buffer, MakeHeartbeat writes nothing and reports a length of 0.
    EXPECT_EQ(0, none.MakeHeartbeat());
    CPTOPUdpHeartBeatPackage package;
    package.AllocateMax(16, 0);
    ASSERT_EQ(2, package.MakeHeartbeat());
    EXPECT_EQ(kHeartbeat, std::string(package.Address(), package.Length()));
    // The byte after the two heartbeat bytes is left zero.
    EXPECT_EQ('\0', package.Address()[2]);
    EXPECT_EQ(1, package.GetActiveID());
}

namespace {

// A UDP channel whose writes always fail.
class CFailingWriteChannel : public CPTOPUdpChannel
{
public:
    CFailingWriteChannel(int socket, const sockaddr_in* peer) : CPTOPUdpChannel(socket, peer, nullptr) {}

protected:
    // Every write fails, so any heartbeat sent through this channel fails too.
    int WriteImp(int, const char*) override { return -1; }
};

} // namespace

TEST(PTOPUdpHeartBeatSession, FailedHeartbeatLeavesTheSessionOpen)
{
    CSelectReactor reactor;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(9);
    // Close-on-exec, so the socket is not kept across an exec of another program.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    CPTOPUdpHeartBeatSession* session = new CPTOPUdpHeartBeatSession(&reactor, new CFailingWriteChannel(s, &peer));
    kqtest::RecordingUdpSessionCallback callback;
    session->SetSessionCallback(&callback);
    // The failed send is reported only through the return value: no disconnect reason reaches the
    // callback, and both session and channel stay up.
    EXPECT_LT(session->GetHeartBeatProtocol()->SendHeartbeat(), 0);
    EXPECT_TRUE(callback.Reasons().empty());
    EXPECT_FALSE(session->IsDisconnected());
    EXPECT_TRUE(session->GetChannel()->IsConnected());
    // An explicit disconnect reports its reason, 0, exactly once.
    session->Disconnect(0);
    EXPECT_EQ(std::vector<int>{0}, callback.Reasons());
}
