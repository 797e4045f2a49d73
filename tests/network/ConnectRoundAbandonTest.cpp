// Stopping a session factory while its connect round waits on a peer that
// never answers: the round is abandoned, so Stop returns at once instead of
// after the round's wait (or the TLS or SOCKS step's wait), its socket is
// closed and nothing reaches the factory afterwards.

#include "channelprotocol/CAPISessionFactory.h"
#include "channelprotocol/CSession.h"
#include "event/CSelectReactor.h"
#include "network/CAPIConnecterManager.h"
#include "network/CChannel.h"
#include "support/EventRecorder.h"
#include "support/LoopbackListener.h"
#include "support/SessionFactoryShutdown.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include "platform/SocketApi.h"
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using kqtest::CLoopbackListener;

namespace {

// Far beyond the kit's wait cap: a Stop that waited for the round would
// fail the test rather than pass late.
const int kLongRoundMs = 60000;

// Records what reaches the factory; no channel is ever expected.
class CSilentFrontFactory : public CAPISessionFactory
{
public:
    CSilentFrontFactory(CReactor* reactor, kqtest::EventRecorder<std::string>* recorder)
        : CAPISessionFactory(reactor, 1), m_pRecorder(recorder)
    {
    }
    CSession* CreateSession(CChannel*, int) override
    {
        m_pRecorder->Add("created");
        return nullptr;
    }
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        if (eventId == EVENT_CONNECT_ROUND_DONE)
            m_pRecorder->Add("round_done");
        return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
    }

private:
    kqtest::EventRecorder<std::string>* m_pRecorder;
};

// Ends the factory's threads and its reactor's loop before the factory goes
// (its handlers are destroyed with no loop running), however the test ends.
struct TShutdownAtEnd
{
    CAPISessionFactory* factory;
    CSelectReactor* reactor;
    ~TShutdownAtEnd() { kqtest::ShutdownSessionFactory(factory, reactor); }
};

// Whether the connection has bytes to read, or its end, within the cap.
bool ReadableWithin(int fd, int capMs)
{
    TSocketWait wait = {fd, kSocketReadable, 0};
    return SocketWait(&wait, 1, capMs) == 1;
}

// Stops the factory on another thread; whether Stop returned within the
// kit's wait cap (the thread is joined either way).
bool StopsAtOnce(CAPISessionFactory* factory)
{
    std::atomic<bool> stopped(false);
    std::thread stop([&] {
        factory->Stop();
        stopped = true;
    });
    bool atOnce = kqtest::WaitUntil([&] { return stopped.load(); });
    stop.join();
    return atOnce;
}

struct TSilentPeer
{
    const char* name;
    // The front's address for the listener's port.
    std::string (*address)(int port);
    // Whether the peer accepts the connection (and then stays silent), or
    // never answers the connect at all.
    bool accepts;
};

// Failures name the case rather than print its bytes.
void PrintTo(const TSilentPeer& peer, std::ostream* os)
{
    *os << peer.name;
}

std::string Tcp(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}
std::string Tls(int port)
{
    return "ssl://127.0.0.1:" + std::to_string(port);
}
// The listener poses as the proxy; the front behind it is never reached.
std::string Socks5(int port)
{
    return "socks5://127.0.0.1:1/127.0.0.1:" + std::to_string(port);
}
std::string Socks4(int port)
{
    return "socks4://127.0.0.1:1/127.0.0.1:" + std::to_string(port);
}

class ConnectRoundReactor : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_reactor.Create()); }
    void TearDown() override { kqtest::ShutdownSessionFactory(nullptr, &m_reactor); }

    CSelectReactor m_reactor;
    kqtest::EventRecorder<std::string> m_recorder;
};

class ConnectRoundAbandon : public ConnectRoundReactor, public ::testing::WithParamInterface<TSilentPeer>
{
};

TEST_P(ConnectRoundAbandon, StopReturnsAtOnceAndClosesTheRoundsSocket)
{
    const TSilentPeer& peer = GetParam();
    CLoopbackListener listener(peer.accepts ? CLoopbackListener::LISTENING : CLoopbackListener::STALLED);
    CSilentFrontFactory factory(&m_reactor, &m_recorder);
    TShutdownAtEnd shutdown{&factory, &m_reactor};
    factory.SetConnectTimeout(kLongRoundMs);
    factory.SetReconnectInterval(kLongRoundMs);
    std::string address = peer.address(listener.Port());
    factory.RegisterFront(address.c_str());
    factory.Start();

    // The round is under way: its socket waits for the connect, or the
    // transport's first bytes have reached the silent peer.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return factory.GetFrontConnecter()->IsConnecting(); }));
    int accepted = -1;
    if (peer.accepts) {
        accepted = listener.Accept(kqtest::kWaitCapMs);
        ASSERT_NE(-1, accepted);
        ASSERT_TRUE(ReadableWithin(accepted, kqtest::kWaitCapMs));
        char hello[512];
        ASSERT_GT(SocketRecv(accepted, hello, sizeof(hello), 0), 0);
    }

    EXPECT_TRUE(StopsAtOnce(&factory)) << "Stop waited for the round";
    EXPECT_FALSE(factory.GetConnectReactor()->IsRunning());
    EXPECT_FALSE(factory.GetFrontConnecter()->IsConnecting());
    // Nothing reached the factory: no channel, no end of round.
    EXPECT_EQ(0u, m_recorder.Size());

    if (accepted != -1) {
        // The client's side was closed: the peer reads the end.
        EXPECT_TRUE(ReadableWithin(accepted, kqtest::kWaitCapMs));
        char byte;
        EXPECT_LE(SocketRecv(accepted, &byte, 1, 0), 0);
        CloseSocket(accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, ConnectRoundAbandon,
                         ::testing::Values(TSilentPeer{"TcpConnectNeverAnswered", &Tcp, false},
                                           TSilentPeer{"TlsHandshakeNeverAnswered", &Tls, true},
                                           TSilentPeer{"SocksReplyNeverSent", &Socks5, true},
                                           TSilentPeer{"Socks4ReplyNeverSent", &Socks4, true}),
                         [](const ::testing::TestParamInfo<TSilentPeer>& info) { return std::string(info.param.name); });

// Three silent proxies negotiating side by side: Stop ends every
// negotiation at once, and each proxy reads the client's end.
TEST_F(ConnectRoundReactor, ThreeSilentProxiesNegotiatingSideBySideAreAllClosedByStop)
{
    std::vector<std::unique_ptr<CLoopbackListener>> proxies;
    CSilentFrontFactory factory(&m_reactor, &m_recorder);
    TShutdownAtEnd shutdown{&factory, &m_reactor};
    factory.SetConnectTimeout(kLongRoundMs);
    factory.SetReconnectInterval(kLongRoundMs);
    for (int i = 0; i < 3; i++) {
        proxies.emplace_back(new CLoopbackListener(CLoopbackListener::LISTENING));
        factory.RegisterFront((i == 1 ? Socks4(proxies.back()->Port()) : Socks5(proxies.back()->Port())).c_str());
    }
    factory.Start();

    // Every negotiation is under way: each proxy has the client's first bytes.
    std::vector<int> accepted;
    for (auto& proxy : proxies) {
        int fd = proxy->Accept(kqtest::kWaitCapMs);
        ASSERT_NE(-1, fd);
        accepted.push_back(fd);
        ASSERT_TRUE(ReadableWithin(fd, kqtest::kWaitCapMs));
        char hello[512];
        ASSERT_GT(SocketRecv(fd, hello, sizeof(hello), 0), 0);
    }
    ASSERT_TRUE(factory.GetFrontConnecter()->IsConnecting());

    EXPECT_TRUE(StopsAtOnce(&factory)) << "Stop waited for the round";
    EXPECT_FALSE(factory.GetFrontConnecter()->IsConnecting());
    EXPECT_EQ(0u, m_recorder.Size());
    for (int fd : accepted) {
        EXPECT_TRUE(ReadableWithin(fd, kqtest::kWaitCapMs));
        char byte;
        EXPECT_LE(SocketRecv(fd, &byte, 1, 0), 0);
        CloseSocket(fd);
    }
}

// A factory stopped and started again connects again: the abandonment
// lasts only as long as the stop.
TEST(ConnectRoundAbandonThenStart, NextStartConnects)
{
    CSelectReactor reactor;
    ASSERT_TRUE(reactor.Create());
    kqtest::EventRecorder<std::string> recorder;
    CLoopbackListener stalled(CLoopbackListener::STALLED);
    CLoopbackListener good(CLoopbackListener::LISTENING);
    {
        CSilentFrontFactory factory(&reactor, &recorder);
        TShutdownAtEnd shutdown{&factory, &reactor};
        factory.SetConnectTimeout(kLongRoundMs);
        factory.SetReconnectInterval(kLongRoundMs);
        factory.RegisterFront(Tcp(stalled.Port()).c_str());
        factory.Start();
        ASSERT_TRUE(kqtest::WaitUntil([&] { return factory.GetFrontConnecter()->IsConnecting(); }));
        factory.Stop();
        EXPECT_FALSE(factory.GetFrontConnecter()->IsAbandoned());

        // Now with a front that accepts: the round hands its channel over.
        factory.GetFrontConnecter()->ClearFronts();
        factory.RegisterFront(Tcp(good.Port()).c_str());
        factory.Start();
        EXPECT_TRUE(recorder.WaitForCount([](const std::string& r) { return r == "created"; }, 1));
    }
}

} // namespace
