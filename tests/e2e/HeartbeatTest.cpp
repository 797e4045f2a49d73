// Heartbeat negotiation, keep-alives and the heartbeat time-out, end to end.
// The reactor runs on a test clock, so heartbeat seconds pass at once.

#include "E2EFixture.h"

#include "wevoprotocol/CWEVOSession.h"
#include "xmpprotocol/CXMPProtocol.h"

class Heartbeat : public E2EFixture
{
};

// The session tells the front how often to send: (read time-out - 1) / 3.
TEST_F(Heartbeat, NegotiatedIntervalReachesTheFront)
{
    struct Case
    {
        uint32_t timeout;
        uint32_t asked;
    } cases[] = {{120, 39}, {2, 1}, {10, 3}};
    for (const Case& c : cases) {
        kqtest::RunningClock clock;
        CSelectReactor reactor(&clock);
        CTestFront front;
        ASSERT_TRUE(front.Start());
        CTestEngine engine(&reactor, c.timeout);
        engine.SetReconnectInterval(100);
        engine.RegisterFront(front.GetAddress().c_str());
        ASSERT_TRUE(kqtest::StartLoop(&reactor));
        engine.Start();
        EXPECT_TRUE(front.WaitFor([&] { return front.GetClientInterval() != 0; }, kWaitMs));
        EXPECT_EQ(front.GetClientInterval(), c.asked) << c.timeout;
        engine.Shutdown();
        reactor.Stop(0);
        reactor.Join();
    }
}

// Without word from the front the session keeps its 15-second write
// interval; a front that announces 1 second gets keep-alives every second.
TEST_F(Heartbeat, KeepAlivesFollowTheFrontsInterval)
{
    MakeEngine(120);
    CTestFront* quiet = AddFront();
    Start({quiet->GetAddress()});
    ASSERT_TRUE(quiet->WaitForRequests(1, kWaitMs));
    PassSeconds(5);
    // A package sent now reaches the front after any keep-alive written in
    // those seconds; the interval starts again from it.
    TTestPackage marker;
    marker.tid = 0xF002;
    ASSERT_EQ(m_engine->SendDirect(marker), 0);
    ASSERT_TRUE(quiet->WaitForRequests(2, kWaitMs));
    EXPECT_EQ(quiet->GetKeepAliveCount(), 0);
    PassSeconds(16);
    EXPECT_TRUE(quiet->WaitFor([&] { return quiet->GetKeepAliveCount() >= 1; }, kWaitMs));
}

TEST_F(Heartbeat, AnnouncedIntervalShortensKeepAlives)
{
    MakeEngine(120);
    TTestFrontOptions options;
    options.announceInterval = 1;
    CTestFront* front = AddFront(options);
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    PassSeconds(4);
    EXPECT_TRUE(front->WaitFor([&] { return front->GetKeepAliveCount() >= 2; }, kWaitMs));
}

// A silent front: first the warning, then the time-out ends the session
// with its reason, and a new session is made.
TEST_F(Heartbeat, SilentFrontTimesOutAfterAWarning)
{
    MakeEngine(4);
    CTestFront* front = AddFront();
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    // The front's last package read means nothing it wrote is still on the
    // way: the engine measures the silence from here.
    TTestPackage last;
    last.tid = 0xF003;
    front->SilenceAfter(last);
    ASSERT_TRUE(m_engine->WaitFor(
        [&] {
            std::vector<TTestPackage> packages = m_engine->GetPackages();
            return !packages.empty() && packages.back().tid == last.tid;
        },
        kWaitMs));
    PassSeconds(7);
    ASSERT_TRUE(m_engine->WaitForDisconnected(1, kWaitMs));
    std::vector<TTestEngineEvent> events = m_engine->GetEvents();
    int warning = -1, disconnect = -1;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == TTestEngineEvent::WARNING && warning < 0)
            warning = static_cast<int>(i);
        if (events[i].kind == TTestEngineEvent::DISCONNECTED && disconnect < 0)
            disconnect = static_cast<int>(i);
    }
    ASSERT_GE(warning, 0);
    EXPECT_EQ(events[warning].code, 0x2101);
    EXPECT_GT(events[warning].param, 2);
    EXPECT_LT(warning, disconnect);
    EXPECT_EQ(events[disconnect].code, kReasonHeartbeatTimeout);
    // The lost session is replaced at once.
    EXPECT_TRUE(m_engine->WaitForConnected(2, kWaitMs));
}

// Keep-alives from the front restart the measure: no warning, no time-out.
// Ten seconds pass one at a time, and each next one only once the session
// has read a keep-alive at the current time: the heartbeat timer never finds
// more than a second of silence, however slowly the threads are scheduled.
// A session that did not count keep-alives would never pass a step (and
// would warn after 4 seconds, end after 8).
TEST_F(Heartbeat, KeepAlivesFromTheFrontKeepTheSession)
{
    MakeEngine(8);
    TTestFrontOptions options;
    options.keepAliveMs = 10;
    CTestFront* front = AddFront(options);
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    for (int second = 1; second <= 10; ++second) {
        m_clock.Advance(1000);
        const uint32_t stepped = m_clock.NowMs();
        // On the reactor's thread: the current session has read at the new time.
        auto readSinceStep = [&] {
            CWEVOSession* session = m_engine->GetCurrentSessionUnlocked();
            if (session == nullptr)
                return 0;
            return static_cast<int32_t>(session->GetXMPProtocol()->GetLastReadTime() - stepped) >= 0 ? 1 : 0;
        };
        ASSERT_TRUE(kqtest::WaitUntil([&] { return m_turn.Call(readSinceStep) == 1; })) << "second " << second;
    }
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::DISCONNECTED), 0);
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::WARNING), 0);
}
