#include "CTestNameServer.h"
#include "NsFactoryFixture.h"

#include "network/CNetworkFactory.h"
#include "support/CDroppingFront.h"
#include "support/CSocksServerProcess.h"
#include "tcpnetwork/CTcpNetworkFactory.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char kRequest[] = "0001\0\0\0\0\0\0\0user01\0\0\0\0\0\0\0\0\0\0"
                        "0";

std::string Request28()
{
    return std::string(kRequest, 28);
}

// The reply naming one IPv4 front on the loopback address.
std::string OneFront(int port, int type = 1)
{
    return NsGroup(type, 1) + NsEntry4("127.0.0.1", port);
}

class NsLookup : public NsFactoryFixture
{
};

// The request goes out, the reply replaces the fronts registered before,
// the name-server session is closed and the front is connected at once.
TEST_F(NsLookup, ReplyReplacesTheFrontsAndTheFrontIsConnected)
{
    kqtest::CLoopbackListener oldFront(kqtest::CLoopbackListener::LISTENING);
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    ns.SetRequestLength(28);
    ns.SetScripts({{{0, OneFront(front.Port())}}});

    CTestNsFactory* factory = Make();
    factory->RegisterFront(oldFront.Address());
    factory->RegisterNameServer(ns.Address().c_str());
    factory->SetNameServerRequest(kRequest, 28);
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_TRUE(ns.WaitForClosed(1, kqtest::kWaitCapMs)); // the factory closed the session
    ASSERT_EQ(1u, ns.GetRequests().size());
    EXPECT_EQ(Request28(), ns.GetRequests()[0]);

    std::vector<TNsRecord> records = m_recorder.Snapshot();
    // oldFront, then the one from the reply.
    EXPECT_EQ((std::vector<std::string>{oldFront.Address(), "tcp://127.0.0.1:" + std::to_string(front.Port())}),
              m_recorder.Fronts());
    ASSERT_EQ(1, m_recorder.Count("created"));
    for (const TNsRecord& r : records) {
        if (r.kind == "created") {
            EXPECT_EQ(front.Port(), r.port);
        }
    }
    // The event that ends the lookup arrives in the front phase and asks at
    // once (parameter 1); no name server is asked again.
    ASSERT_GE(m_recorder.Count("round_done"), 1);
    for (const TNsRecord& r : records) {
        if (r.kind == "round_done") {
            EXPECT_FALSE(r.nsPhase);
            EXPECT_EQ(1, r.param);
            break;
        }
    }
    EXPECT_EQ(1, factory->GetFrontConnecter()->GetFrontCount());
    EXPECT_EQ(1, ns.GetConnectionCount());
    Shutdown();
}

TEST_F(NsLookup, IPv6FrontsFromAnIPv6NameServer)
{
    if (!kqtest::LoopbackIPv6Available())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING, true);
    CTestNameServer ns(true);
    ns.SetRequestLength(28);
    ns.SetScripts({{{0, NsGroup(3, 1) + NsEntry6("::1", front.Port())}}});

    CTestNsFactory* factory = Make();
    factory->RegisterNameServer(ns.Address().c_str());
    factory->SetNameServerRequest(kRequest, 28);
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(std::vector<std::string>{"tcp6://::1:" + std::to_string(front.Port())}, m_recorder.Fronts());
    Shutdown();
}

// A reply in pieces (a first package of one byte, then an entry cut in
// two) is read as one; each front is registered once.
TEST_F(NsLookup, ReplyInPiecesWaitsForTheRest)
{
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    std::string reply = NsGroup(1, 2) + NsEntry4("127.0.0.1", 1) + NsEntry4("127.0.0.1", front.Port());
    CTestNameServer ns;
    ns.SetScripts({{{0, reply.substr(0, 1)}, {80, reply.substr(1, 5)}, {80, reply.substr(6)}}});

    CTestNsFactory* factory = Make(1500);
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ((std::vector<std::string>{"tcp://127.0.0.1:1", "tcp://127.0.0.1:" + std::to_string(front.Port())}),
              m_recorder.Fronts());
    EXPECT_EQ(1, ns.GetConnectionCount());
    EXPECT_TRUE(ns.GetRequests()[0].empty()); // no request set: nothing sent
    Shutdown();
}

// Without a reply the session is closed after the wait, the fronts stay
// as they were and a name server is asked again after the pause.
TEST_F(NsLookup, SilentNameServerIsAskedAgain)
{
    kqtest::CLoopbackListener oldFront(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    ns.SetRequestLength(28);
    ns.SetScripts({{}});

    CTestNsFactory* factory = Make(150);
    factory->RegisterFront(oldFront.Address());
    factory->RegisterNameServer(ns.Address().c_str());
    factory->SetNameServerRequest(kRequest, 28);
    factory->Start();

    ASSERT_TRUE(ns.WaitForConnections(3, 10000));
    EXPECT_TRUE(ns.WaitForClosed(2, kqtest::kWaitCapMs));
    Shutdown();
    EXPECT_EQ(0, m_recorder.Count("created"));
    for (const TNsRecord& r : m_recorder.Snapshot()) {
        if (r.kind == "round_done") {
            EXPECT_TRUE(r.nsPhase);
            EXPECT_EQ(ROUND_SESSION_FAILED, r.param);
        }
    }
    EXPECT_EQ(std::vector<std::string>{oldFront.Address()}, m_recorder.Fronts());
}

// A name server that hangs up without a reply: the same.
TEST_F(NsLookup, NameServerThatHangsUpIsAskedAgain)
{
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    // The first connection gets nothing and is closed by the factory after
    // its wait; the second gets the reply.
    ns.SetScripts({{}, {{0, OneFront(front.Port())}}});

    CTestNsFactory* factory = Make(150);
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(2, ns.GetConnectionCount());
    Shutdown();
}

// Two failed front rounds after a lookup lead to a new lookup: the event
// that ends the lookup and the two failures make three.
TEST_F(NsLookup, ThirdRoundDoneReturnsToTheNameServers)
{
    kqtest::CLoopbackListener refused(kqtest::CLoopbackListener::CLOSED);
    CTestNameServer ns;
    ns.SetScripts({{{0, OneFront(refused.Port())}}});

    CTestNsFactory* factory = Make(2000, 30);
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    ASSERT_TRUE(ns.WaitForConnections(2, 10000));
    ASSERT_TRUE(m_recorder.WaitFor("front", 2));
    Shutdown();
    std::vector<std::string> order;
    for (const TNsRecord& r : m_recorder.Snapshot())
        if (r.kind == "round_done" || r.kind == "front")
            order.push_back(r.kind == "front" ? "front"
                                              : std::string(r.nsPhase ? "ns" : "fr") + std::to_string(r.param));
    ASSERT_GE(order.size(), 5u);
    // Lookup, its end (counted 1), a failure (2), a failure (3) -> lookup.
    EXPECT_EQ((std::vector<std::string>{"front", "fr1", "fr0", "fr0", "front"}),
              std::vector<std::string>(order.begin(), order.begin() + 5));
    EXPECT_EQ(0, m_recorder.Count("created"));
}

// A first group with no entries ends the reply with an empty front list.
TEST_F(NsLookup, EmptyReplyLeavesNoFronts)
{
    kqtest::CLoopbackListener oldFront(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    ns.SetScripts({{{0, std::string("\x01\x80", 2)}}});

    CTestNsFactory* factory = Make(2000, 30);
    factory->RegisterFront(oldFront.Address());
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    // Three counted events without any front, then the next lookup.
    ASSERT_TRUE(ns.WaitForConnections(2, 10000));
    Shutdown();
    EXPECT_EQ(0, m_recorder.Count("created"));
    EXPECT_EQ(std::vector<std::string>{oldFront.Address()}, m_recorder.Fronts());
    EXPECT_FALSE(oldFront.HasPending(0)); // never connected
}

// A name server reached through a SOCKS proxy names fronts that are then
// reached through the same proxy, with its credentials.
TEST_F(NsLookup, ProxiedNameServerGivesProxiedFronts)
{
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    kqtest::CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", "s3cret")) << proxy.GetError();
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    kqtest::CLoopbackListener second(kqtest::CLoopbackListener::CLOSED);
    CTestNameServer ns;
    ns.SetRequestLength(28);
    // An IPv6 front cannot be reached through the proxy and is left out. A
    // second front on the same host, on another port, is a front of its own.
    ns.SetScripts({{{0, OneFront(front.Port()) + OneFront(second.Port()) + NsGroup(3, 1) + NsEntry6("::1", 9)}}});

    CTestNsFactory* factory = Make();
    std::string proxyPart = "alice:s3cret@127.0.0.1:" + std::to_string(proxy.Port());
    factory->RegisterNameServer(("socks5://127.0.0.1:" + std::to_string(ns.Port()) + "/" + proxyPart).c_str());
    factory->SetNameServerRequest(kRequest, 28);
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ((std::vector<std::string>{"socks5://127.0.0.1:" + std::to_string(front.Port()) + "/" + proxyPart,
                                        "socks5://127.0.0.1:" + std::to_string(second.Port()) + "/" + proxyPart}),
              m_recorder.Fronts());
    ASSERT_EQ(1u, ns.GetRequests().size());
    EXPECT_EQ(Request28(), ns.GetRequests()[0]);
    // The front's connection came through the proxy.
    for (const TNsRecord& r : m_recorder.Snapshot()) {
        if (r.kind == "created") {
            EXPECT_EQ(proxy.Port(), r.port);
        }
    }
    int fd = front.Accept(kqtest::kWaitCapMs);
    EXPECT_NE(-1, fd);
    if (fd >= 0)
        CloseSocket(fd);
    Shutdown();
}

// The name server's proxy user name and password may hold '@' and ':': the
// fronts it names are reached through the proxy with the same ones.
TEST_F(NsLookup, ProxiedNameServerCredentialsMayHoldAtSignsAndColons)
{
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    kqtest::CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("al@ice", "s3c@r:et@")) << proxy.GetError();
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    ns.SetScripts({{{0, OneFront(front.Port())}}});

    CTestNsFactory* factory = Make();
    std::string proxyPart = "al@ice:s3c@r:et@@127.0.0.1:" + std::to_string(proxy.Port());
    factory->RegisterNameServer(("socks5://127.0.0.1:" + std::to_string(ns.Port()) + "/" + proxyPart).c_str());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(std::vector<std::string>{"socks5://127.0.0.1:" + std::to_string(front.Port()) + "/" + proxyPart},
              m_recorder.Fronts());
    int fd = front.Accept(kqtest::kWaitCapMs); // through the proxy, which took the credentials
    EXPECT_NE(-1, fd);
    if (fd >= 0)
        CloseSocket(fd);
    Shutdown();
}

// TLS fronts from a name server reached through a proxy would be spoken to
// in plain TCP through it: they are left out, as IPv6 fronts are, each
// with a line naming the front, the name server (password masked) and why.
TEST_F(NsLookup, ProxiedNameServerSkipsTlsFronts)
{
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    kqtest::CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", "s3cret")) << proxy.GetError();
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    kqtest::CLoopbackListener tlsFront(kqtest::CLoopbackListener::LISTENING);
    std::string tls = "127.0.0.1:" + std::to_string(tlsFront.Port());
    CTestNameServer ns;
    ns.SetScripts({{{0, NsGroup(2, 1) + NsEntry4("127.0.0.1", tlsFront.Port()) + NsGroup(4, 1) +
                            NsEntry6("::1", tlsFront.Port()) + OneFront(front.Port())}}});

    CTestNsFactory* factory = Make();
    std::string proxyPart = "@127.0.0.1:" + std::to_string(proxy.Port());
    std::string nsAddress = "socks5://127.0.0.1:";
    kqtest::CStderrCapture capture;
    factory->RegisterNameServer((nsAddress + std::to_string(ns.Port()) + "/alice:s3cret" + proxyPart).c_str());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(
        std::vector<std::string>{"socks5://127.0.0.1:" + std::to_string(front.Port()) + "/alice:s3cret" + proxyPart},
        m_recorder.Fronts());
    std::string named = " named by " + nsAddress + std::to_string(ns.Port()) + "/***" + proxyPart + ": ";
    EXPECT_EQ("Skipped front ssl://" + tls + named +
                  "a TLS front can not be reached through the proxy (it would be plain TCP)\n"
                  "Skipped front ssl6://::1:" +
                  std::to_string(tlsFront.Port()) + named +
                  "a TLS front can not be reached through the proxy (it would be plain TCP)\n",
              capture.Text());
    EXPECT_FALSE(tlsFront.HasPending(0)); // never connected through the proxy
    Shutdown();
}

// One reply gives at most 64 fronts, each once: a connect round opens a
// socket per front. The rest are left out, said once.
TEST_F(NsLookup, ReplyGivesAtMost64FrontsEachOnce)
{
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    std::vector<std::unique_ptr<kqtest::CLoopbackListener>> closed;
    std::string entries = NsEntry4("127.0.0.1", front.Port()) + NsEntry4("127.0.0.1", front.Port());
    std::vector<std::string> expected = {"tcp://127.0.0.1:" + std::to_string(front.Port())};
    for (int i = 0; i < 70; i++) {
        closed.emplace_back(new kqtest::CLoopbackListener(kqtest::CLoopbackListener::CLOSED));
        entries += NsEntry4("127.0.0.1", closed.back()->Port());
        if (i < 63)
            expected.push_back(closed.back()->Address());
    }
    CTestNameServer ns;
    ns.SetScripts({{{0, NsGroup(1, 72) + entries}}});

    CTestNsFactory* factory = Make();
    kqtest::CStderrCapture capture;
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    ASSERT_TRUE(ns.WaitForClosed(1, 10000)); // the whole reply was read
    EXPECT_EQ(expected, m_recorder.Fronts());
    EXPECT_EQ(kMaxNsFronts, factory->GetFrontConnecter()->GetFrontCount());
    std::string said =
        "Skipped fronts named by " + ns.Address() + ": the reply names more than 64 fronts; the first 64 are taken\n";
    EXPECT_EQ(0u, capture.Text().find(said)) << capture.Text();
    EXPECT_EQ(std::string::npos, capture.Text().find(said, 1)) << capture.Text();
    Shutdown();
}

// Fronts no transport serves ("udp") are left out; the rest are kept.
TEST_F(NsLookup, UnservedSchemeIsSkipped)
{
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    ns.SetScripts({{{0, NsGroup(0, 1) + NsEntry4("127.0.0.1", 9) + OneFront(front.Port())}}});

    CTestNsFactory* factory = Make();
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(std::vector<std::string>{"tcp://127.0.0.1:" + std::to_string(front.Port())}, m_recorder.Fronts());
    Shutdown();
}

// Where the library has no TLS transport (the market-data library), TLS
// fronts are left out as well.
TEST_F(NsLookup, TlsFrontsAreSkippedWithoutATlsTransport)
{
    struct THeadGuard
    {
        CNetworkFactory* saved = CNetworkFactory::GetHead();
        ~THeadGuard() { CNetworkFactory::SetHead(saved); }
    } guard;
    CNetworkFactory::SetHead(&g_TcpNetworkFactory); // TCP, then the terminal

    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    ns.SetScripts({{{0, NsGroup(2, 1) + NsEntry4("127.0.0.1", 9) + NsGroup(4, 1) + NsEntry6("::1", 9) +
                            OneFront(front.Port())}}});

    CTestNsFactory* factory = Make();
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    ASSERT_TRUE(m_recorder.WaitFor("connected", 1));
    EXPECT_EQ(std::vector<std::string>{"tcp://127.0.0.1:" + std::to_string(front.Port())}, m_recorder.Fronts());
    Shutdown();
}

// A lost session frees its front for an immediate new attempt, and counts.
TEST_F(NsLookup, LostSessionsCountTowardsTheNextLookup)
{
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    CTestNameServer ns;
    ns.SetScripts({{{0, OneFront(front.Port())}}});

    CTestNsFactory* factory = Make(2000, 30);
    factory->RegisterNameServer(ns.Address().c_str());
    factory->Start();

    // The front accepts and closes every connection at once.
    for (int i = 0; i < 2; i++) {
        int fd = front.Accept(10000);
        ASSERT_NE(-1, fd);
        ASSERT_TRUE(m_recorder.WaitFor("connected", i + 1));
        CloseSocket(fd);
        ASSERT_TRUE(m_recorder.WaitFor("disconnected", i + 1));
    }
    // Lookup end (1), lost (2), lost (3) -> second lookup.
    ASSERT_TRUE(ns.WaitForConnections(2, 10000));
    Shutdown();
}

// The lookup's reactor on a manual clock: the reconnect interval passes only
// when the test moves the clock.
struct TNsManualClockHolder
{
    kqtest::ManualClock clock;
};

class NsLookupOnManualClock : protected TNsManualClockHolder, public NsFactoryFixture
{
protected:
    NsLookupOnManualClock() : NsFactoryFixture(&clock) {}
};

// A name server that refuses the connection is tried again after the
// pauses of the reconnect policy (1, 2, 4 s...), not in a tight loop.
TEST_F(NsLookupOnManualClock, UnreachableNameServerIsRetriedAfterThePolicysPauses)
{
    const uint32_t kPausesMs[] = {1000, 2000, 4000};
    kqtest::CLoopbackListener refused(kqtest::CLoopbackListener::CLOSED);
    CTestNsFactory* factory = Make(2000, kReconnectIntervalMs);
    // A round over refusing name servers waits out its whole connect time.
    factory->GetNameServerConnecter()->SetConnectTimeout(100);
    factory->RegisterNameServer(refused.Address());
    factory->Start();

    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE(round);
        const uint32_t pause = kPausesMs[round - 1];
        // The round has ended and the reactor has handled its end: the
        // pause runs from the clock's present time. Rounds in a tight loop
        // end the wait early.
        ASSERT_TRUE(kqtest::SettleAttempts(&m_reactor, factory->Attempts(),
                                           [&] { return m_recorder.Count("round_done") > round; }));
        ASSERT_EQ(round, m_recorder.Count("round_done"));
        int asked = factory->Attempts().AskedCount();
        ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, pause - 1));
        ASSERT_TRUE(kqtest::SettleAttempts(&m_reactor, factory->Attempts()));
        EXPECT_EQ(asked, factory->Attempts().AskedCount()); // still pausing
        EXPECT_EQ(round, m_recorder.Count("round_done"));
        ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, 1));
        EXPECT_EQ(asked + 1, factory->Attempts().AskedCount());
    }
    ASSERT_TRUE(kqtest::SettleAttempts(&m_reactor, factory->Attempts()));
    Shutdown();
    EXPECT_EQ(4, m_recorder.Count("round_done"));
    for (const TNsRecord& r : m_recorder.Snapshot()) {
        EXPECT_TRUE(r.nsPhase);
        EXPECT_EQ(0, r.param);
    }
}

// A name server that accepts and closes every connection ends each attempt
// at once, and the attempts follow the pauses of the reconnect policy: 1,
// 2, 4, then 5 seconds, the reply wait playing no part.
TEST_F(NsLookupOnManualClock, NameServerThatClosesAtOnceIsAskedAfterThePolicysPauses)
{
    kqtest::CDroppingFront ns(kqtest::CDroppingFront::CLOSE);
    CTestNsFactory* factory = Make(kNsReplyTimeoutMs, kReconnectIntervalMs);
    factory->RegisterNameServer(ns.Address());
    factory->Start();

    for (uint32_t pause : {1000u, 2000u, 4000u, 5000u, 5000u}) {
        SCOPED_TRACE(pause);
        ASSERT_TRUE(kqtest::SettleAttempts(&m_reactor, factory->Attempts()));
        int asked = factory->Attempts().AskedCount();
        int connections = ns.Connections();
        ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, pause - 1));
        ASSERT_TRUE(kqtest::SettleAttempts(&m_reactor, factory->Attempts()));
        ASSERT_EQ(asked, factory->Attempts().AskedCount()); // still pausing
        ASSERT_TRUE(kqtest::AdvanceAndTurn(&clock, 1));
        ASSERT_EQ(asked + 1, factory->Attempts().AskedCount());
        ASSERT_TRUE(kqtest::WaitUntil([&] { return ns.Connections() == connections + 1; }));
    }
    ASSERT_TRUE(kqtest::SettleAttempts(&m_reactor, factory->Attempts()));
    Shutdown();
    EXPECT_EQ(6, ns.Connections());
    for (const TNsRecord& r : m_recorder.Snapshot()) {
        if (r.kind == "round_done") {
            EXPECT_TRUE(r.nsPhase);
            EXPECT_EQ(ROUND_SESSION_FAILED, r.param);
        }
    }
}

TEST_F(NsLookup, RequestIsKeptUpTo64Bytes)
{
    CTestNsFactory* factory = Make();
    std::string longRequest(100, 'r');
    factory->SetNameServerRequest(longRequest.data(), 100);
    EXPECT_EQ(kMaxNsFronts, factory->GetNameServerRequestLength());
    factory->SetNameServerRequest(kRequest, 28);
    EXPECT_EQ(28, factory->GetNameServerRequestLength());
    EXPECT_EQ(Request28(), std::string(factory->GetNameServerRequest(), 28));
    factory->SetNameServerRequest(nullptr, -1);
    EXPECT_EQ(0, factory->GetNameServerRequestLength());
}

TEST_F(NsLookup, MalformedNameServerAddressIsFatal)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            Make()->RegisterNameServer("tcp:127.0.0.1:1");
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Invalid location");
}

} // namespace
