#include "support/SessionFactoryShutdown.h"
#include "support/BlockingCall.h"
#include "support/ReactorThread.h"
#include "channelprotocol/CSession.h"
#include "event/CSelectReactor.h"
#include "network/CAPIConnecterManager.h"
#include "channelprotocol/CAPISessionFactory.h"
#include "network/CChannel.h"
#include "network/CClientBase.h"
#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "support/CDroppingFront.h"
#include "support/LoopbackListener.h"
#include "support/ReconnectClock.h"
#include "support/EventRecorder.h"
#include "support/TestClock.h"
#include "tcpnetwork/CTcpChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include "platform/SocketApi.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using kqtest::CLoopbackListener;
using kqtest::LoopbackIPv6Available;

namespace {

// What happened, in the order it happened.
struct TRecord
{
    std::string kind; // created, create_failed, connected, disconnected, round_done, destroyed, proxied
    int port;         // peer port of the channel (created, create_failed, proxied)
    uint32_t id;      // session id
    int param;        // reason (disconnected), parameter (round_done)
    std::chrono::steady_clock::time_point at; // when it was recorded
};

class CRecorder : public kqtest::EventRecorder<TRecord>
{
public:
    void Add(const std::string& kind, int port, uint32_t id, int param)
    {
        EventRecorder::Add(TRecord{kind, port, id, param, std::chrono::steady_clock::now()});
    }
    int Count(const std::string& kind, int param = -1) const { return CountIf(Is(kind, param)); }
    // Waits until the kind has been seen n times; false when it has not.
    bool WaitFor(const std::string& kind, int n, int param = -1) const { return WaitForCount(Is(kind, param), n); }

private:
    static Match Is(const std::string& kind, int param)
    {
        return [kind, param](const TRecord& r) { return r.kind == kind && (param == -1 || r.param == param); };
    }
};

int PeerPort(int fd)
{
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
}

// A session with nothing above the channel protocol; it tells the recorder
// when it is deleted.
class CTestSession : public CSession
{
public:
    CTestSession(CReactor* reactor, CChannel* channel, CRecorder* recorder)
        : CSession(reactor, channel, 4096), m_pRecorder(recorder)
    {
    }
    ~CTestSession() override { m_pRecorder->Add("destroyed", 0, GetSessionID(), 0); }

private:
    CRecorder* m_pRecorder;
};

// The engine's part, reduced to what the factory relies on.
class CTestFactory : public CAPISessionFactory
{
public:
    CTestFactory(CReactor* reactor, int wanted, CRecorder* recorder)
        : CAPISessionFactory(reactor, wanted), m_pRecorder(recorder), m_nFailCreates(0)
    {
    }

    CSession* CreateSession(CChannel* channel, int flag) override
    {
        EXPECT_EQ(0, flag);
        int port = PeerPort(channel->GetId());
        if (m_nFailCreates > 0) {
            m_nFailCreates--;
            m_pRecorder->Add("create_failed", port, 0, 0);
            return nullptr;
        }
        CTestSession* session = new CTestSession(m_pReactor, channel, m_pRecorder);
        m_pRecorder->Add("created", port, session->GetSessionID(), 0);
        return session;
    }
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        if (eventId == EVENT_CONNECT_ROUND_DONE) {
            m_pRecorder->Add("round_done", 0, 0, dwParam);
            m_attempts.Ended();
        }
        return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
    }
    void OnTimer(int timerId) override
    {
        if (timerId == TIMER_RECONNECT && GetSessionCount() < m_nWantedSessions)
            m_attempts.Asked();
        CAPISessionFactory::OnTimer(timerId);
    }
    void OnSessionConnected(CSession* session) override
    {
        CAPISessionFactory::OnSessionConnected(session);
        // The map answers for the session's id and for no other.
        EXPECT_EQ(session, GetSession(session->GetSessionID()));
        EXPECT_EQ(nullptr, GetSession(session->GetSessionID() + 1));
        EXPECT_EQ(this, session->GetSessionCallback());
        // The sessions here have no handshake: the test says when one counts
        // as having completed it.
        if (m_bEstablish.load())
            MarkSessionEstablished(session);
        m_pRecorder->Add("connected", 0, session->GetSessionID(), 0);
        if (m_bDropFirst) {
            m_bDropFirst = false;
            session->Disconnect(0x1001); // lost before the round has ended
        }
    }
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        if (m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread())
            m_pRecorder->Add("disconnected_off_reactor", 0, session->GetSessionID(), reason);
        m_pRecorder->Add("disconnected", 0, session->GetSessionID(), reason);
        CAPISessionFactory::OnSessionDisconnected(session, reason);
        EXPECT_EQ(nullptr, GetSession(session->GetSessionID()));
    }

    void FailCreates(int n) { m_nFailCreates = n; }
    void DropFirstSession() { m_bDropFirst = true; }
    // Sessions made from now on complete their handshake at once.
    void EstablishSessions(bool on) { m_bEstablish.store(on); }
    const kqtest::CAttemptCounter& Attempts() const { return m_attempts; }

private:
    CRecorder* m_pRecorder;
    int m_nFailCreates;
    bool m_bDropFirst = false;
    std::atomic<bool> m_bEstablish{false};
    kqtest::CAttemptCounter m_attempts;
};

CRecorder* g_pProxyRecorder = nullptr;

// Stands in for the SOCKS transport: wraps the socket connected to the
// proxy without any negotiation.
class CTestProxyClient : public CClientBase
{
public:
    CChannel* AttachSocket(CServiceName*, int socket) override
    {
        g_pProxyRecorder->Add("proxied", PeerPort(socket), 0, 0);
        return new CTcpChannel(socket);
    }
    CChannel* Connect(CServiceName*) override { return nullptr; }
};

class CTestProxyFactory : public CNetworkFactory
{
public:
    CClientBase* CreateClient(CServiceName* name) override
    {
        if (std::string(name->Scheme()) == "socks5")
            return new CTestProxyClient();
        return CNetworkFactory::CreateClient(name);
    }
};

// A proxied front (the front's own address is never connected) whose
// proxy listens on the loopback port.
std::string ProxiedTo(int proxyPort, const char* userInfo = "")
{
    return std::string("socks5://127.0.0.1:1/") + userInfo + "127.0.0.1:" + std::to_string(proxyPort);
}

// The listener's next connection was closed by the other side.
void ExpectClosedByPeer(CLoopbackListener& listener)
{
    int fd = listener.Accept(kqtest::kWaitCapMs);
    ASSERT_NE(-1, fd);
    char byte;
    TSocketWait wait = {fd, kSocketReadable, 0};
    // (No read on a connection still open: it would wait for ever.)
    bool ended = SocketWait(&wait, 1, kqtest::kWaitCapMs) > 0;
    EXPECT_TRUE(ended) << "the connection is still open";
    if (ended) {
        EXPECT_LE(SocketRecv(fd, &byte, 1, 0), 0);
    }
    CloseSocket(fd);
}

class SessionFactory : public ::testing::Test
{
protected:
    SessionFactory() = default;
    // The factory's reactor reads the given clock.
    explicit SessionFactory(CMonotonicClock* clock) : m_reactor(clock) {}

    void SetUp() override
    {
        m_pSavedHead = CNetworkFactory::GetHead();
        m_proxyFactory.Register();
        g_pProxyRecorder = &m_recorder;
        ASSERT_TRUE(m_reactor.Create());
    }
    void TearDown() override
    {
        Shutdown();
        CNetworkFactory::SetHead(m_pSavedHead);
        g_pProxyRecorder = nullptr;
    }

    CTestFactory* Make(int wanted, int connectTimeoutMs, int reconnectMs)
    {
        m_factory.reset(new CTestFactory(&m_reactor, wanted, &m_recorder));
        m_factory->SetConnectTimeout(connectTimeoutMs);
        m_factory->SetReconnectInterval(reconnectMs);
        return m_factory.get();
    }

    // Ends the connect thread, then the reactor thread, then disconnects what
    // the factory holds (the owner's Stop) and lets the reactor delete the
    // sessions.
    void Shutdown()
    {
        if (m_bShutdown)
            return;
        m_bShutdown = true;
        kqtest::ShutdownSessionFactory(m_factory.get(), &m_reactor);
        m_factory.reset();
    }

    // Makes the factory, registers the fronts in order and starts it.
    CTestFactory* StartWith(int wanted, int connectTimeoutMs, int reconnectMs, const std::vector<std::string>& fronts)
    {
        CTestFactory* factory = Make(wanted, connectTimeoutMs, reconnectMs);
        for (const std::string& front : fronts)
            factory->RegisterFront(front.c_str());
        factory->Start();
        return factory;
    }

    // The records as "kind" (with the reason or parameter appended for
    // disconnections and round ends), deletions left out: a session is
    // deleted after its reactor turn, so their place varies.
    std::vector<std::string> Order()
    {
        std::vector<std::string> order;
        for (const TRecord& r : m_recorder.Snapshot()) {
            if (r.kind == "destroyed")
                continue;
            bool withParam = r.kind == "round_done" || r.kind == "disconnected";
            order.push_back(r.kind + (withParam ? std::to_string(r.param) : ""));
        }
        return order;
    }

    // The ids of the sessions connected so far, in order.
    std::vector<uint32_t> ConnectedIds()
    {
        std::vector<uint32_t> ids;
        for (const TRecord& r : m_recorder.Snapshot())
            if (r.kind == "connected")
                ids.push_back(r.id);
        return ids;
    }

    std::vector<int> CreatedPorts()
    {
        std::vector<int> ports;
        for (const TRecord& r : m_recorder.Snapshot())
            if (r.kind == "created")
                ports.push_back(r.port);
        return ports;
    }

    CSelectReactor m_reactor;
    // Runs a function on the reactor's thread; destroyed after TearDown has
    // ended that thread.
    kqtest::RunOnReactor m_runner{&m_reactor};
    CRecorder m_recorder;
    std::unique_ptr<CTestFactory> m_factory;
    CTestProxyFactory m_proxyFactory;
    CNetworkFactory* m_pSavedHead = nullptr;
    bool m_bShutdown = false;
};

TEST_F(SessionFactory, OneOfTwoDirectFrontsReachable)
{
    CLoopbackListener refused(CLoopbackListener::CLOSED);
    CLoopbackListener good(CLoopbackListener::LISTENING);
    StartWith(1, 2000, 50, {refused.Address(), good.Address()});

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    Shutdown();
    EXPECT_EQ(std::vector<int>{good.Port()}, CreatedPorts());
    EXPECT_EQ(0, m_recorder.Count("round_done", 0));
    EXPECT_EQ(0, m_recorder.Count("proxied")); // no proxied round
}

// The round ends as soon as one front has connected: refused and stalled
// fronts do not hold it up (the wait would otherwise last the whole minute).
TEST_F(SessionFactory, GoodFrontWinsOverRefusedAndStalledOnes)
{
    CLoopbackListener refused(CLoopbackListener::CLOSED);
    CLoopbackListener stalled(CLoopbackListener::STALLED);
    CLoopbackListener good(CLoopbackListener::LISTENING);
    StartWith(1, 60000, 60000, {stalled.Address(), refused.Address(), good.Address()});

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(std::vector<int>{good.Port()}, CreatedPorts());
    EXPECT_EQ(0, m_recorder.Count("round_done"));
    Shutdown(); // before the local fronts go away
}

// A refused connect is writable on Linux but is no connection: the round
// fails and the next one follows after the reconnect interval.
TEST_F(SessionFactory, RefusedFrontsOnlyRetryAfterTheInterval)
{
    CLoopbackListener refused1(CLoopbackListener::CLOSED);
    CLoopbackListener refused2(CLoopbackListener::CLOSED, true);
    CTestFactory* factory = Make(1, 100, 30);
    factory->RegisterFront(refused1.Address());
    if (LoopbackIPv6Available())
        factory->RegisterFront(refused2.Address());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("round_done", 3, 0));
    EXPECT_EQ(0, m_recorder.Count("created"));
    EXPECT_EQ(0, m_recorder.Count("round_done", 1));
    Shutdown(); // before the local fronts go away
}

// A round whose fronts all refuse still lasts its whole wait: the next
// round starts only after the wait and the reconnect interval.
TEST_F(SessionFactory, ARoundOverRefusingFrontsLastsItsWholeWait)
{
    const int kWaitMs = 400;
    CLoopbackListener refused1(CLoopbackListener::CLOSED);
    CLoopbackListener refused2(CLoopbackListener::CLOSED);
    auto start = std::chrono::steady_clock::now();
    StartWith(1, kWaitMs, 10, {refused1.Address(), refused2.Address()});

    ASSERT_TRUE(m_recorder.WaitFor("round_done", 2, 0));
    std::vector<std::chrono::steady_clock::time_point> done;
    for (const TRecord& r : m_recorder.Snapshot())
        if (r.kind == "round_done")
            done.push_back(r.at);
    ASSERT_GE(done.size(), 2u);
    auto first = done[0];
    auto second = done[1];
    // Lower bounds only: a slow machine makes a round longer, never shorter.
    // (The second round began after the first had ended and the interval.)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(first - start).count(), kWaitMs);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(second - first).count(), kWaitMs);
    EXPECT_EQ(0, m_recorder.Count("created"));
    Shutdown(); // before the local fronts go away
}

TEST_F(SessionFactory, StalledFrontTimesOutAndRetries)
{
    CLoopbackListener stalled(CLoopbackListener::STALLED);
    StartWith(1, 30, 10, {stalled.Address()});

    ASSERT_TRUE(m_recorder.WaitFor("round_done", 2, 0));
    EXPECT_EQ(0, m_recorder.Count("created"));
    Shutdown(); // before the local fronts go away
}

TEST_F(SessionFactory, EmptyFrontListRetriesAfterTheInterval)
{
    Make(1, 2000, 10)->Start();
    ASSERT_TRUE(m_recorder.WaitFor("round_done", 3, 0));
    EXPECT_EQ(0, m_recorder.Count("created"));
    Shutdown(); // before the local fronts go away
}

// Of the sockets connected when the wait ends, the lowest descriptor wins;
// descriptors follow the order in which the round opened the sockets,
// which starts at the drawn index.
class SessionFactoryStart : public SessionFactory, public ::testing::WithParamInterface<int>
{
};

TEST_P(SessionFactoryStart, LowestDescriptorFromTheDrawnStartWins)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows hands out socket handles in no set order (a handle another thread frees in between "
                    "may come next): the drawn start does not decide which socket is the lowest";
#endif
    const int drawn = GetParam();
    CLoopbackListener a(CLoopbackListener::LISTENING);
    CLoopbackListener b(CLoopbackListener::LISTENING);
    CTestFactory* factory = Make(1, 2000, 2000);
    std::vector<int> draws;
    std::mutex drawsMutex;
    factory->GetFrontConnecter()->SetStartDrawer([&](int n) {
        std::lock_guard<std::mutex> lock(drawsMutex);
        draws.push_back(n);
        return drawn;
    });
    factory->RegisterFront(a.Address());
    factory->RegisterFront(b.Address());
    factory->Start();
    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));

    CLoopbackListener& winner = drawn == 0 ? a : b;
    CLoopbackListener& loser = drawn == 0 ? b : a;
    EXPECT_EQ(std::vector<int>{winner.Port()}, CreatedPorts());
    ExpectClosedByPeer(loser); // the other front connected too, and was closed
    Shutdown();
    std::lock_guard<std::mutex> lock(drawsMutex);
    EXPECT_EQ(std::vector<int>{2}, draws); // one direct round over both fronts
}

INSTANTIATE_TEST_SUITE_P(Starts, SessionFactoryStart, ::testing::Values(0, 1));

TEST_F(SessionFactory, ProxiedFrontsOnlyWhenDirectOnesFail)
{
    CLoopbackListener direct(CLoopbackListener::LISTENING);
    CLoopbackListener proxy(CLoopbackListener::LISTENING);
    StartWith(1, 2000, 2000, {ProxiedTo(proxy.Port()), direct.Address()});

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    Shutdown();
    EXPECT_EQ(std::vector<int>{direct.Port()}, CreatedPorts());
    EXPECT_EQ(0, m_recorder.Count("proxied"));
    EXPECT_FALSE(proxy.HasPending(0)); // the proxy was never connected
}

TEST_F(SessionFactory, ProxiedRoundSuppliesTheMissingSessions)
{
    CLoopbackListener refused(CLoopbackListener::CLOSED);
    CLoopbackListener proxy(CLoopbackListener::LISTENING);
    StartWith(1, 2000, 2000, {refused.Address(), ProxiedTo(proxy.Port())});

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    // The socket goes to the proxy, and the chain's proxy transport wraps it.
    EXPECT_EQ(std::vector<int>{proxy.Port()}, CreatedPorts());
    EXPECT_EQ(1, m_recorder.Count("proxied"));
    EXPECT_EQ(0, m_recorder.Count("round_done"));
    Shutdown(); // before the local fronts go away
}

TEST_F(SessionFactory, ProxiedRoundOnlyForTheNumberStillMissing)
{
    CLoopbackListener direct(CLoopbackListener::LISTENING);
    CLoopbackListener proxy1(CLoopbackListener::LISTENING);
    CLoopbackListener proxy2(CLoopbackListener::LISTENING);
    StartWith(2, 2000, 60000, {direct.Address(), ProxiedTo(proxy1.Port(), "u:p@"), ProxiedTo(proxy2.Port(), "u:p@")});

    ASSERT_TRUE(m_recorder.WaitFor("connected", 2));
    Shutdown();
    std::vector<int> ports = CreatedPorts();
    ASSERT_EQ(2u, ports.size());
    EXPECT_EQ(direct.Port(), ports[0]);
    EXPECT_TRUE(ports[1] == proxy1.Port() || ports[1] == proxy2.Port());
    EXPECT_EQ(1, m_recorder.Count("proxied"));
    EXPECT_EQ(0, m_recorder.Count("round_done", 0));
}

TEST_F(SessionFactory, IPv6Front)
{
    if (!LoopbackIPv6Available())
        GTEST_SKIP() << "no IPv6 loopback";
    CLoopbackListener good(CLoopbackListener::LISTENING, true);
    StartWith(1, 2000, 2000, {good.Address()});
    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(std::vector<int>{good.Port()}, CreatedPorts());
    Shutdown(); // before the local fronts go away
}

// Sockets beyond the 64th of a round are not waited for and are closed;
// the next round connects them.
TEST_F(SessionFactory, AtMost64SocketsPerRound)
{
    const int fronts = kMaxConnectSockets + 2;
    CLoopbackListener good(CLoopbackListener::LISTENING, false, 256);
    CTestFactory* factory = Make(fronts, 2000, 20);
    for (int i = 0; i < fronts; i++)
        factory->RegisterFront(good.Address());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", fronts));
    std::vector<TRecord> records = m_recorder.Snapshot();
    auto firstRoundDone =
        std::find_if(records.begin(), records.end(), [](const TRecord& r) { return r.kind == "round_done"; });
    ASSERT_NE(records.end(), firstRoundDone);
    EXPECT_EQ(0, firstRoundDone->param);
    EXPECT_EQ(kMaxConnectSockets,
              std::count_if(records.begin(), firstRoundDone, [](const TRecord& r) { return r.kind == "created"; }));
    EXPECT_EQ(1, m_recorder.Count("round_done"));
    Shutdown(); // before the local fronts go away
}

// A session lost while its round is still running counts for that round
// (no proxied round, no retry timer); its loss asks for the next round.
TEST_F(SessionFactory, SessionLostDuringItsRoundStillCounts)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    CLoopbackListener proxy(CLoopbackListener::LISTENING);
    // A reconnect interval of 0: a session is established as soon as it
    // completes its handshake, so its loss asks for the next round at once.
    CTestFactory* factory = Make(1, 2000, 0);
    factory->EstablishSessions(true);
    factory->DropFirstSession();
    factory->RegisterFront(good.Address());
    factory->RegisterFront(ProxiedTo(proxy.Port()).c_str());
    factory->Start();
    ASSERT_TRUE(m_recorder.WaitFor("connected", 2));

    EXPECT_EQ(
        (std::vector<std::string>{"created", "connected", "disconnected4097", "round_done1", "created", "connected"}),
        Order());
    EXPECT_EQ((std::vector<int>{good.Port(), good.Port()}), CreatedPorts());
    EXPECT_EQ(0, m_recorder.Count("proxied"));
    Shutdown();
}

// A session that cannot be built frees its front and channel; the round
// does not count it and the next attempt follows after the interval.
TEST_F(SessionFactory, FailedSessionCreationIsRetried)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    CTestFactory* factory = Make(1, 2000, 20);
    factory->FailCreates(1);
    factory->RegisterFront(good.Address());
    factory->Start();
    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));

    EXPECT_EQ((std::vector<std::string>{"create_failed", "round_done0", "created", "connected"}), Order());
    ExpectClosedByPeer(good); // the first connection was closed
    Shutdown();               // before the local fronts go away
}

// A second Start leaves the running connect thread to Stop, which ends it.
TEST_F(SessionFactory, StopEndsTheConnectThreadAfterASecondStart)
{
    CTestFactory* factory = StartWith(1, 100, 10000, {});
    ASSERT_TRUE(m_recorder.WaitFor("round_done", 1, 0));
    factory->Start();
    ASSERT_TRUE(m_recorder.WaitFor("round_done", 2, 0));
    factory->Stop();
    EXPECT_FALSE(factory->GetConnectReactor()->IsRunning());
    // Leave nothing running on the factory's reactor whatever happened.
    factory->GetConnectReactor()->Stop(255);
    factory->GetConnectReactor()->Join();
}

// A thread other than the API reactor's never holds a session pointer (the
// reactor may end and delete the session at any moment): it disconnects by
// id, looked up on the reactor's thread.
TEST_F(SessionFactory, DisconnectByIdRunsOnTheReactorThread)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    CTestFactory* factory = StartWith(2, 2000, 2000, {good.Address(), good.Address()});
    ASSERT_TRUE(m_recorder.WaitFor("connected", 2));
    std::vector<uint32_t> ids = ConnectedIds();
    struct TCase
    {
        const char* name;
        bool onReactor;
    };
    const TCase cases[] = {{"from another thread while the loop runs", false}, {"on the reactor's thread", true}};
    for (int i = 0; i < 2; i++) {
        const TCase& c = cases[i];
        uint32_t id = ids[i];
        int result = c.onReactor ? m_runner.Call([&] { return factory->DisconnectSession(id, 0); })
                                 : factory->DisconnectSession(id, 0);
        EXPECT_EQ(1, result) << c.name; // its deletion was queued
        EXPECT_EQ(i + 1, m_recorder.Count("disconnected", 0)) << c.name;
        EXPECT_EQ(0, m_recorder.Count("disconnected_off_reactor")) << c.name;
        EXPECT_TRUE(m_recorder.WaitFor("destroyed", i + 1)) << c.name;
        // Gone: asking again does nothing.
        EXPECT_EQ(0, factory->DisconnectSession(id, 0)) << c.name;
        EXPECT_EQ(i + 1, m_recorder.Count("disconnected")) << c.name;
    }
    Shutdown(); // while the front still listens
}

// The session ends on the reactor's thread (a peer that closes) just before
// another thread's request for it is handled there: with its deletion still
// queued, or already done. The request finds no session and does nothing.
TEST_F(SessionFactory, DisconnectByIdOfASessionThatHasJustEndedDoesNothing)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    CTestFactory* factory = StartWith(2, 2000, 2000, {good.Address(), good.Address()});
    ASSERT_TRUE(m_recorder.WaitFor("connected", 2));
    std::vector<uint32_t> ids = ConnectedIds();

    if (!kqtest::BlockingCall::CanSeeSleep())
        GTEST_SKIP() << "the request must be seen waiting, and this system shows no thread's sleep";
    // Deletion still queued: the reactor, held inside one turn, ends the
    // session and lets the request be queued before that turn is over.
    {
        kqtest::Gate ended;
        std::atomic<bool> asking(false);
        int result = -1;
        kqtest::BlockingCall caller([&] {
            ended.Wait();
            asking = true;
            result = factory->DisconnectSession(ids[0], 0);
        });
        m_runner.Run([&] {
            factory->GetSession(ids[0])->Disconnect(0x1001);
            ended.Open();
            // Asleep after the gate: waiting for its request to be handled.
            kqtest::WaitUntil([&] { return asking.load() && caller.IsSleeping(); });
            EXPECT_EQ(0, m_recorder.Count("destroyed"));
        });
        caller.Join();
        EXPECT_EQ(0, result);
    }
    // Deletion done: the session is gone before the request is made.
    {
        ASSERT_TRUE(m_recorder.WaitFor("destroyed", 1));
        m_runner.Run([&] { factory->GetSession(ids[1])->Disconnect(0x1001); });
        ASSERT_TRUE(m_recorder.WaitFor("destroyed", 2));
        EXPECT_EQ(0, factory->DisconnectSession(ids[1], 0));
    }
    EXPECT_EQ(2, m_recorder.Count("disconnected", 0x1001));
    EXPECT_EQ(0, m_recorder.Count("disconnected", 0));
    Shutdown();
}

TEST_F(SessionFactory, StopDisconnectsTheHeldSessions)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    StartWith(1, 2000, 2000, {good.Address()});
    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    Shutdown();
    EXPECT_EQ(1, m_recorder.Count("disconnected", 0));
    EXPECT_EQ(1, m_recorder.Count("destroyed"));
}

// Stop called on another thread while the API reactor loops: the map and
// the sessions are handled on the reactor's thread, where a session that
// the peer ends at the same moment is also ended and deleted.
TEST_F(SessionFactory, StopFromAnotherThreadWorksOnTheReactorThread)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    CTestFactory* factory = StartWith(1, 2000, 2000, {good.Address()});
    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    ASSERT_TRUE(m_reactor.IsRunning());
    factory->Stop();
    EXPECT_EQ(1, m_recorder.Count("disconnected", 0));
    EXPECT_EQ(0, m_recorder.Count("disconnected_off_reactor"));
    EXPECT_EQ(0, factory->GetSessionCount());
    EXPECT_TRUE(m_recorder.WaitFor("destroyed", 1));
    Shutdown();
}

// The factory's reactor on a manual clock: a pause passes only when the
// test moves the clock, so what happens within it is counted exactly.
struct TManualClockHolder
{
    kqtest::ManualClock clock;
};

class SessionFactoryOnManualClock : protected TManualClockHolder, public SessionFactory
{
protected:
    SessionFactoryOnManualClock() : SessionFactory(&clock) {}

    // Moves the clock on; every timer then due has fired on return.
    void Advance(uint32_t ms) { ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, ms)); }
    // Every attempt asked for has ended and its pause runs from now.
    void Settle() { ASSERT_TRUE(kqtest::SettleAttempts(&m_reactor, m_factory->Attempts())); }
    int Asked() { return m_factory->Attempts().AskedCount(); }
};

// The listener's next connection, closed by the front before anything was
// exchanged; false when none came.
bool DropNextConnection(CLoopbackListener& front)
{
    int fd = front.Accept(kqtest::kWaitCapMs);
    if (fd < 0)
        return false;
    CloseSocket(fd);
    return true;
}

// A front that takes every connection and drops it before any handshake,
// or fails every TLS handshake, is tried a handful of times in five seconds
// (at once, after 1 s and after 2 s more), never in a tight loop.
class SessionFactoryDroppingFront : public SessionFactoryOnManualClock,
                                    public ::testing::WithParamInterface<const char*>
{
};

TEST_P(SessionFactoryDroppingFront, GetsAHandfulOfAttemptsInFiveSeconds)
{
    const int kHandful = 5;
    kqtest::CDroppingFront front(kqtest::CDroppingFront::CLOSE);
    std::string address = std::string(GetParam()) + "://127.0.0.1:" + std::to_string(front.Port());
    StartWith(1, 5000, kReconnectIntervalMs, {address});

    ASSERT_TRUE(kqtest::AdvanceSettled(&clock, &m_reactor, m_factory->Attempts(), 5000, 100,
                                       [&] { return front.Connections() > kHandful; }));
    ASSERT_LE(front.Connections(), kHandful);
    Settle();
    EXPECT_EQ(3, front.Connections());
    EXPECT_EQ(3, Asked());
    EXPECT_EQ(0, m_recorder.Count("round_done", ROUND_SESSION_LOST));
    Shutdown(); // before the front goes away
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionFactoryDroppingFront, ::testing::Values("tcp", "ssl"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// After failures the pauses double up to the reconnect interval. A session
// that completes its handshake and is dropped at once is one more failure;
// one that has then lasted the interval is replaced at once when lost, and
// the pauses start over from the first.
TEST_F(SessionFactoryOnManualClock, PausesDoubleUpToTheIntervalAndStartOverOnlyAfterALastingSession)
{
    CLoopbackListener front(CLoopbackListener::LISTENING);
    CTestFactory* factory = StartWith(1, 5000, kReconnectIntervalMs, {front.Address()});
    ASSERT_TRUE(DropNextConnection(front));

    for (uint32_t pause : {1000u, 2000u, 4000u, 5000u, 5000u}) {
        SCOPED_TRACE(pause);
        ASSERT_NO_FATAL_FAILURE(Settle());
        int asked = Asked();
        Advance(pause - 1);
        ASSERT_EQ(asked, Asked()); // still pausing
        Advance(1);
        ASSERT_EQ(asked + 1, Asked());
        ASSERT_TRUE(DropNextConnection(front));
    }
    EXPECT_EQ(0, m_recorder.Count("round_done", ROUND_SESSION_LOST));

    // The next session completes its handshake and the front drops it at
    // once: a failure like the others, the longest pause follows.
    Settle();
    factory->EstablishSessions(true);
    Advance(kReconnectIntervalMs);
    ASSERT_TRUE(m_recorder.WaitFor("connected", 7));
    ASSERT_TRUE(DropNextConnection(front));
    Settle();
    EXPECT_EQ(0, m_recorder.Count("round_done", ROUND_SESSION_LOST));
    int asked = Asked();
    Advance(kReconnectIntervalMs - 1);
    ASSERT_EQ(asked, Asked());
    Advance(1);
    ASSERT_EQ(asked + 1, Asked());

    // This one completes its handshake and lasts the interval before the
    // front drops it: replaced with the clock standing still.
    int fd = front.Accept(kqtest::kWaitCapMs);
    ASSERT_NE(-1, fd);
    ASSERT_TRUE(m_recorder.WaitFor("connected", 8));
    factory->EstablishSessions(false);
    Advance(kReconnectIntervalMs);
    CloseSocket(fd);
    ASSERT_TRUE(DropNextConnection(front));
    EXPECT_EQ(1, m_recorder.Count("round_done", ROUND_SESSION_LOST));

    // That replacement was dropped before its handshake: the first pause.
    Settle();
    asked = Asked();
    Advance(999);
    EXPECT_EQ(asked, Asked());
    Advance(1);
    EXPECT_EQ(asked + 1, Asked());
    ASSERT_TRUE(DropNextConnection(front));
    Shutdown(); // before the front goes away
}

// A lost session that had lasted the reconnect interval frees its front and
// a new round starts at once.
TEST_F(SessionFactoryOnManualClock, ReconnectsAtOnceAfterALostSession)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    CTestFactory* factory = Make(1, 2000, 60000);
    factory->EstablishSessions(true);
    factory->RegisterFront(good.Address());
    factory->Start();
    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    Advance(60000);

    int fd = good.Accept(kqtest::kWaitCapMs);
    ASSERT_NE(-1, fd);
    CloseSocket(fd); // the front drops the connection; the clock stands still

    ASSERT_TRUE(m_recorder.WaitFor("connected", 2));
    ASSERT_TRUE(m_recorder.WaitFor("destroyed", 1));
    EXPECT_EQ(
        (std::vector<std::string>{"created", "connected", "disconnected4097", "round_done1", "created", "connected"}),
        Order());
    uint32_t first = 0, second = 0;
    for (const TRecord& r : m_recorder.Snapshot())
        if (r.kind == "connected")
            (first == 0 ? first : second) = r.id;
    EXPECT_NE(first, second);
    EXPECT_EQ((std::vector<int>{good.Port(), good.Port()}), CreatedPorts());
    Shutdown(); // before the local fronts go away
}

// After the loss of an established session the front refuses: the rounds
// that follow fail, each after the pause (here the short interval).
TEST_F(SessionFactoryOnManualClock, LostSessionThenFailedRoundWaitsTheInterval)
{
    std::unique_ptr<CLoopbackListener> good(new CLoopbackListener(CLoopbackListener::LISTENING));
    CTestFactory* factory = Make(1, 100, 20);
    factory->EstablishSessions(true);
    factory->RegisterFront(good->Address());
    factory->Start();
    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    Advance(20); // the session has lasted the interval

    int fd = good->Accept(kqtest::kWaitCapMs);
    ASSERT_NE(-1, fd);
    good.reset(); // the front goes away: from now on refused
    CloseSocket(fd);

    ASSERT_TRUE(m_recorder.WaitFor("round_done", 1, 0)); // the round at once
    Settle();
    int asked = Asked();
    Advance(19);
    EXPECT_EQ(asked, Asked());
    Advance(1);
    EXPECT_EQ(asked + 1, Asked());
    ASSERT_TRUE(m_recorder.WaitFor("round_done", 2, 0));
    std::vector<int> rounds;
    for (const TRecord& r : m_recorder.Snapshot())
        if (r.kind == "round_done")
            rounds.push_back(r.param);
    EXPECT_EQ((std::vector<int>{ROUND_SESSION_LOST, ROUND_SHORT, ROUND_SHORT}), rounds);
    EXPECT_EQ(1, m_recorder.Count("created"));
    Shutdown(); // before the local fronts go away
}

TEST(ConnecterManager, FrontBookkeeping)
{
    CSelectReactor reactor;
    CAPIConnecterManager manager(&reactor, nullptr);
    EXPECT_EQ(kConnectRoundTimeoutMs, manager.GetConnectTimeout());
    EXPECT_EQ(nullptr, manager.FindConnectedFront());
    manager.AddFront(new TFrontEntry("tcp://127.0.0.1:1"));
    manager.AddFront(new TFrontEntry("tcp://127.0.0.1:2"));
    ASSERT_EQ(2, manager.GetFrontCount());
    CChannel* marker = reinterpret_cast<CChannel*>(0x10);
    manager.GetFront(1)->pChannel = marker;
    EXPECT_EQ(manager.GetFront(1), manager.FindConnectedFront());
    manager.ForgetChannel(marker);
    EXPECT_EQ(nullptr, manager.FindConnectedFront());
    manager.ClearFronts();
    EXPECT_EQ(0, manager.GetFrontCount());
}

TEST(ConnecterManager, OpenSocketRefusesBadAddresses)
{
    CSelectReactor reactor;
    CAPIConnecterManager manager(&reactor, nullptr);
    // Ports beyond 65535 are refused in both families, never taken modulo
    // 65536 (70000 would be port 4464).
    for (const char* address : {"tcp://127.0.0.1:0", "tcp://127.0.0.300:1", "tcp://1ocalhost:1",
                                "tcp://127.0.0.1:70000", "tcp6://::1:70000", "tcp6://::1:65536"}) {
        TFrontEntry entry(address);
        EXPECT_EQ(-1, manager.OpenSocket(&entry)) << address;
    }
}

TEST(SessionFactoryDefaults, ReconnectAfterFiveSecondsAndRoundsWaitFiveSeconds)
{
    CSelectReactor reactor;
    CRecorder recorder;
    CTestFactory factory(&reactor, 1, &recorder);
    EXPECT_EQ(kReconnectIntervalMs, factory.GetReconnectInterval());
    EXPECT_EQ(5000, kReconnectIntervalMs);
    EXPECT_EQ(5000, factory.GetFrontConnecter()->GetConnectTimeout());
    EXPECT_EQ(nullptr, factory.GetSession(1));
}

TEST(SessionFactoryDefaults, MalformedFrontIsFatal)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CSelectReactor reactor;
            CRecorder recorder;
            CTestFactory factory(&reactor, 1, &recorder);
            factory.RegisterFront("tcp:127.0.0.1:1");
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Invalid location");
}

} // namespace

namespace {

// A front whose transport does not exist in this build connects, and the
// chain then ends in the terminal factory's fatal report.
TEST(SessionFactoryUnknownTransport, ConnectedFrontWithoutTransportIsFatal)
{
    CLoopbackListener good(CLoopbackListener::LISTENING);
    std::string location = "udp://127.0.0.1:" + std::to_string(good.Port());
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CSelectReactor reactor;
            reactor.Create();
            CRecorder recorder;
            CTestFactory factory(&reactor, 1, &recorder);
            factory.RegisterFront(location.c_str());
            factory.Start();
            sleep(20); // the connect thread ends the process long before
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Unknown channel in CServiceName");
}

} // namespace
