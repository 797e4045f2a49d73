// Connect rounds over several fronts, retries and reconnection, end to end.

#include "E2EFixture.h"
#include "platform/SocketApi.h"
#include "support/DeathText.h"
#include "support/LoopbackListener.h"
#include "userapi_se/UserMessageTids.h"

#ifndef _WIN32
#include "support/StandardInputClosed.h"
#endif

#include <cerrno>
#include <cstdio>

namespace {
std::string TcpAddress(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

int OpenTotal(const std::vector<std::unique_ptr<CTestFront>>& fronts)
{
    int n = 0;
    for (auto& f : fronts)
        n += f->GetOpenConnectionCount();
    return n;
}
} // namespace

class ConnectRound : public E2EFixture
{
};

// A refused, a stalled and a good front: the round connects the good one
// and makes exactly one session on it.
TEST_F(ConnectRound, RefusedStalledAndGoodFrontsYieldOneSessionOnTheGoodOne)
{
    MakeEngine(120);
    kqtest::CLoopbackListener refused(kqtest::CLoopbackListener::CLOSED);
    CStalledListener stalled;
    ASSERT_TRUE(stalled.Start());
    CTestFront* good = AddFront();
    Start({refused.Address(), stalled.GetAddress(), good->GetAddress()});

    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    EXPECT_TRUE(m_engine->HasSession());
    // The session works: the login-like package reached the front.
    ASSERT_TRUE(good->WaitForRequests(1, kWaitMs));
    EXPECT_EQ(good->GetAcceptCount(), 1);
    EXPECT_EQ(good->GetRequests()[0].package.tid, TID_ReqUserLogin);
    // The round has waited out the stalled front.
    SettleRound();
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::CONNECTED), 1);
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::DISCONNECTED), 0);
}

// With only stalled and refused fronts no session comes up; rounds are
// repeated after the reconnect interval, so a front that starts listening
// on a refused port later is found.
TEST_F(ConnectRound, RoundsRepeatUntilAFrontAppears)
{
    MakeEngine(120);
    CStalledListener stalled;
    ASSERT_TRUE(stalled.Start());
    // Refused, and kept for the front that listens there later.
    kqtest::CLoopbackListener reserved(kqtest::CLoopbackListener::RESERVED);
    int port = reserved.Port();
    Start({stalled.GetAddress(), TcpAddress(port)});

    // Rounds end without a session and are made again.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return m_engine->RoundEnds() >= 2; }));
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::CONNECTED), 0);

    TTestFrontOptions options;
    options.port = port;
    CTestFront* late = AddFront(options);
    ASSERT_TRUE(late->IsRunning());
    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    ASSERT_TRUE(late->WaitForRequests(1, kWaitMs));
    EXPECT_EQ(late->GetAcceptCount(), 1);
}

// Two good fronts and one wanted session: one session, and any second
// connection the round made is closed.
TEST_F(ConnectRound, TwoGoodFrontsKeepOneConnection)
{
    MakeEngine(120);
    CTestFront* a = AddFront();
    CTestFront* b = AddFront();
    Start({a->GetAddress(), b->GetAddress()});

    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    // When the round has ended, what it made beyond the session is closed
    // (the fronts see the close a moment later, either front: a wait on one
    // front's notices would miss the other's).
    SettleRound();
    EXPECT_TRUE(kqtest::WaitUntil([&] { return OpenTotal(m_fronts) == 1; }));
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::CONNECTED), 1);
}

TEST_F(ConnectRound, Ipv6Front)
{
    MakeEngine(120);
    TTestFrontOptions options;
    options.ipv6 = true;
    CTestFront* front = AddFront(options);
    Start({front->GetAddress()});
    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
}

// A program may close its standard input after loading the library; the
// round's socket must still be read (the reactor reports "no descriptor"
// as 0), so answers and topics arrive and the heartbeat never runs out.
// Descriptor 0 goes to whichever socket is opened first (the library keeps
// its own off it, so the front's accepted one), and the end of the test
// closes it, so the test runs in a child process of its own: no later test
// (or repeat) of this process finds its standard input gone. Linux only:
// Windows sockets are never standard descriptors.
#ifndef _WIN32
TEST_F(ConnectRound, ASessionMadeWithStandardInputClosedReceives)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this] {
        kqtest::StdoutToStderr();
        MakeEngine(120);
        CTestFront* front = AddFront();
        bool connected = false;
        {
            kqtest::StandardInputClosed closed;
            Start({front->GetAddress()});
            // The front accepts on its own thread, woken by the same
            // connection as the engine: standard input is put back only
            // once no thread is opening a descriptor (a put-back between the
            // front's accept and the check for a free descriptor 0 closed
            // the front's end of the session).
            connected = m_engine->WaitForConnected(1, kWaitMs) && front->WaitForAccepts(1, kWaitMs);
        }
        for (int i = 0; connected && i < 10; ++i) {
            TTestPackage p;
            p.tid = 0xF020;
            p.Add(0x0012, "topic " + std::to_string(i));
            front->Publish(2, p);
        }
        const bool received = connected && Subscriber(2)->WaitForCount(10, kWaitMs);
        const int disconnections = m_engine->CountEvents(TTestEngineEvent::DISCONNECTED);
        fprintf(stderr, "connected %d, all ten received %d, disconnections %d\n", connected ? 1 : 0, received ? 1 : 0,
                disconnections);
        for (const TTestEngineEvent& e : m_engine->GetEvents())
            if (e.kind == TTestEngineEvent::DISCONNECTED)
                fprintf(stderr, "disconnected with reason %#x\n", e.code);
        _exit(received && disconnections == 0 ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
#endif

// A front that drops the connection: the session ends with the read
// failure, and a new session is made at once on the same front.
TEST_F(ConnectRound, ReconnectsAfterTheFrontDrops)
{
    MakeEngine(120);
    CTestFront* front = AddFront();
    Start({front->GetAddress()});
    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));

    front->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_engine->WaitForConnected(2, kWaitMs));
    ASSERT_TRUE(front->WaitForRequests(2, kWaitMs));
    std::vector<TTestEngineEvent> events = m_engine->GetEvents();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].kind, TTestEngineEvent::CONNECTED);
    EXPECT_EQ(events[1].kind, TTestEngineEvent::DISCONNECTED);
    EXPECT_EQ(events[1].code, kReasonReadFailed);
    EXPECT_EQ(events[1].sessionId, events[0].sessionId);
    EXPECT_EQ(events[2].kind, TTestEngineEvent::CONNECTED);
    EXPECT_NE(events[2].sessionId, events[0].sessionId);
    EXPECT_EQ(front->GetAcceptCount(), 2);
}

// The first front in a round that is refused does not stop the others,
// and a front that was busy is tried again once its session is lost.
TEST_F(ConnectRound, LostSessionFreesItsFrontForTheNextRound)
{
    MakeEngine(120);
    kqtest::CLoopbackListener refused(kqtest::CLoopbackListener::CLOSED);
    CTestFront* front = AddFront();
    Start({refused.Address(), front->GetAddress()});
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(m_engine->WaitForConnected(i, kWaitMs)) << i;
        ASSERT_TRUE(front->WaitForRequests(static_cast<size_t>(i), kWaitMs));
        front->Misbehave(CTestFront::DROP);
        ASSERT_TRUE(m_engine->WaitForDisconnected(i, kWaitMs));
    }
    ASSERT_TRUE(m_engine->WaitForConnected(4, kWaitMs));
    ASSERT_TRUE(front->WaitForRequests(4, kWaitMs));
    EXPECT_EQ(front->GetAcceptCount(), 4);
}

namespace {
int64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}
} // namespace

// Retry timing. A round whose fronts all fail is repeated only after a
// pause (the first one is 1 s, or the reconnect interval when that is
// shorter): a front that starts listening just after the first round is
// not connected before the round's wait and that pause have passed.
TEST_F(ConnectRound, AFailedRoundIsRepeatedAfterTheReconnectInterval)
{
    MakeEngine(120);
    const int kIntervalMs = 1500;
    m_engine->SetReconnectInterval(kIntervalMs);
    // Refused, and kept for the front that listens there later.
    kqtest::CLoopbackListener reserved(kqtest::CLoopbackListener::RESERVED);
    int port = reserved.Port();
    auto start = std::chrono::steady_clock::now();
    Start({TcpAddress(port)});
    // The first round has failed.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return m_engine->RoundEnds() >= 1; }));
    TTestFrontOptions options;
    options.port = port;
    CTestFront* late = AddFront(options);
    ASSERT_TRUE(late->IsRunning());
    ASSERT_TRUE(late->WaitForAccepts(1, kWaitMs));
    // A lower bound only: a slow machine makes the retry later, never earlier.
    EXPECT_GE(ElapsedMs(start), kIntervalMs - 300);
    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
}

// A lost session that had lasted the reconnect interval is replaced at
// once, without waiting out the reconnect interval: with the engine's clock
// held, no reconnect timer can come due, so only an immediate round can make
// the second session.
TEST_F(ConnectRound, ALostSessionIsReplacedAtOnce)
{
    MakeEngine(120);
    m_engine->SetReconnectInterval(5000);
    CTestFront* front = AddFront();
    Start({front->GetAddress()});
    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    // The session lasts the reconnect interval: it counts as established.
    PassSeconds(5);
    m_clock.Hold();
    front->Misbehave(CTestFront::DROP);
    const bool replaced = m_engine->WaitForConnected(2, kWaitMs);
    m_clock.Resume();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(NthEvent(TTestEngineEvent::DISCONNECTED, 1).code, kReasonReadFailed);
}

// A round with a stalled front ends as soon as the good front connects; it
// does not wait out its connect time-out for the stalled one (a minute,
// far beyond the wait here, as is the reconnect interval).
TEST_F(ConnectRound, ARoundEndsAsSoonAsOneFrontConnects)
{
    MakeEngine(120);
    m_engine->SetConnectTimeout(60000);
    m_engine->SetReconnectInterval(60000);
    CStalledListener stalled;
    ASSERT_TRUE(stalled.Start());
    CTestFront* good = AddFront();
    Start({stalled.GetAddress(), good->GetAddress()});
    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    ASSERT_TRUE(good->WaitForRequests(1, kWaitMs));
}

// The stalled front used above really never completes a connect.
TEST(StalledListener, ConnectStaysInProgress)
{
    CStalledListener stalled;
    ASSERT_TRUE(stalled.Start());
    int fd = SocketOpen(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SocketSetNonBlocking(fd));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(stalled.GetPort()));
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    EXPECT_TRUE(rc == -1 && IsConnectPending(SocketLastError()));
    TSocketWait p{fd, kSocketWritable, 0};
    EXPECT_EQ(SocketWait(&p, 1, 300), 0);
    CloseSocket(fd);
}
