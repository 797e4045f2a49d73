// The proxied fronts of one connect round negotiate side by side. Proxies
// that accept and never answer, registered (and so opened, and so
// negotiated) ahead of a working one, hold nothing up: the working proxy's
// session is made, and the silent ones are closed with their lines. When no
// proxy answers, each ends with its own time-out line; a SOCKS4 proxy that
// closes before its reply is told apart from a silent one.

#include "CTestSocks4aProxy.h"

#include "e2e/E2EFixture.h"
#include "platform/SocketApi.h"
#include "support/CSocksServerProcess.h"
#include "support/CSocksWaitForTest.h"
#include "support/CSilentProxies.h"
#include "support/LoopbackListener.h"
#include "support/StderrCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kqtest::CLoopbackListener;
using kqtest::CSocksServerProcess;

using kqtest::CSilentProxies;
using kqtest::CSocksWaitForTest;

// The line of a proxied front, as the round says it.
std::string Line(const std::string& address, const std::string& cause)
{
    return "Proxy connect failed for " + address + ": " + cause + "\n";
}

// The proxy got the client's first bytes, and then the client's end.
void ExpectFirstBytesThenEnd(CLoopbackListener* proxy)
{
    int fd = proxy->Accept(kqtest::kWaitCapMs);
    ASSERT_NE(-1, fd);
    std::string got;
    bool ended = false;
    while (!ended) {
        TSocketWait wait = {fd, kSocketReadable, 0};
        if (SocketWait(&wait, 1, kqtest::kWaitCapMs) <= 0)
            break;
        char buffer[512];
        ssize_t n = SocketRecv(fd, buffer, sizeof(buffer), 0);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else
            ended = true;
    }
    CloseSocket(fd);
    EXPECT_FALSE(got.empty()) << "nothing reached the proxy";
    EXPECT_TRUE(ended) << "the client's side stayed open";
}

struct TFailoverCase
{
    const char* name;
    int silent;      // silent proxies ahead of the working one
    bool microsocks; // the working proxy: microsocks (SOCKS5), else our own SOCKS4a proxy
};

void PrintTo(const TFailoverCase& c, std::ostream* os)
{
    *os << c.name;
}

class SocksFailover : public E2EFixture, public ::testing::WithParamInterface<TFailoverCase>
{
};

TEST_P(SocksFailover, TheWorkingProxyWinsAndTheSilentOnesAreClosedWithTheirLines)
{
    const TFailoverCase& c = GetParam();
    if (c.microsocks && CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    // Each silent step would last far beyond the kit's wait cap: a round
    // that negotiated in turn would connect only after the test gave up.
    CSocksWaitForTest wait(3 * kqtest::kWaitCapMs);
    CSocksServerProcess microsocks;
    std::unique_ptr<CTestSocks4aProxy> ownProxy;
    int proxyPort = 0;
    if (c.microsocks) {
        ASSERT_TRUE(microsocks.StartMicrosocks()) << microsocks.GetError();
        proxyPort = microsocks.Port();
    } else {
        ownProxy.reset(new CTestSocks4aProxy());
        proxyPort = ownProxy->Port();
    }
    const char* scheme = c.microsocks ? "socks5" : "socks4a";

    MakeEngine(120);
    CTestFront* front = AddFront();
    const std::string frontAt = "127.0.0.1:" + std::to_string(front->GetPort());
    CSilentProxies silent(c.silent);
    std::vector<std::string> addresses = silent.Addresses(scheme, frontAt);
    addresses.push_back(CSilentProxies::Through(scheme, frontAt, proxyPort));
    // The round opens the fronts in the order registered: the silent
    // proxies' sockets come first.
    m_engine->GetFrontConnecter()->SetStartDrawer([](int) { return 0; });

    kqtest::CStderrCapture capture;
    Start(addresses);
    ASSERT_TRUE(m_engine->WaitForConnected(1, kqtest::kWaitCapMs));
    ASSERT_TRUE(front->WaitForRequests(1, kqtest::kWaitCapMs));
    SettleRound();
    EXPECT_EQ(1, front->GetAcceptCount());
    EXPECT_EQ(0, m_engine->RoundEnds());

    // Each silent proxy was sent its first bytes and then closed, with a line.
    std::string expected;
    for (int i = 0; i < c.silent; i++) {
        SCOPED_TRACE(i);
        ExpectFirstBytesThenEnd(silent.At(static_cast<size_t>(i)));
        expected += Line(addresses[static_cast<size_t>(i)],
                         "the negotiation was not finished when another front connected");
    }
    EXPECT_EQ(expected, capture.Text());
}

INSTANTIATE_TEST_SUITE_P(Proxies, SocksFailover,
                         ::testing::Values(TFailoverCase{"OneSilentAheadOfMicrosocks", 1, true},
                                           TFailoverCase{"ThreeSilentAheadOfMicrosocks", 3, true},
                                           TFailoverCase{"ThreeSilentAheadOfOurSocks4aProxy", 3, false}),
                         [](const ::testing::TestParamInfo<TFailoverCase>& info) { return info.param.name; });

class SocksSilentRound : public E2EFixture
{
};

// No proxy answers: each negotiation ends with its own time-out line, and
// the round ends short.
TEST_F(SocksSilentRound, EachSilentProxyEndsWithItsOwnTimeOutLine)
{
    CSocksWaitForTest wait(200);
    MakeEngine(120);
    m_engine->SetReconnectInterval(60000);
    CSilentProxies silent(3);
    const std::vector<std::string> addresses = {CSilentProxies::Through("socks5", "127.0.0.1:1", silent.At(0)->Port()),
                                                CSilentProxies::Through("socks4", "127.0.0.1:1", silent.At(1)->Port()),
                                                CSilentProxies::Through("socks4a", "127.0.0.1:1", silent.At(2)->Port())};
    m_engine->GetFrontConnecter()->SetStartDrawer([](int) { return 0; });

    kqtest::CStderrCapture capture;
    Start(addresses);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return m_engine->RoundEnds() >= 1; }));
    EXPECT_EQ(Line(addresses[0], "SOCKS5 read timeout") + Line(addresses[1], "SOCKS4 reply timed out") +
                  Line(addresses[2], "SOCKS4a reply timed out"),
              capture.Text());
    EXPECT_EQ(0, m_engine->CountEvents(TTestEngineEvent::CONNECTED));
}

// A SOCKS4 proxy that closes the connection before its reply fails at once,
// said as a closed connection; a silent one is said as a time-out.
TEST_F(SocksSilentRound, ASocks4ProxyThatClosesIsToldApartFromASilentOne)
{
    CSocksWaitForTest wait(200);
    MakeEngine(120);
    m_engine->SetReconnectInterval(60000);
    CLoopbackListener closing(CLoopbackListener::LISTENING);
    CSilentProxies silent(1);
    const std::vector<std::string> addresses = {CSilentProxies::Through("socks4", "127.0.0.1:1", closing.Port()),
                                                CSilentProxies::Through("socks4", "127.0.0.1:1", silent.At(0)->Port())};
    m_engine->GetFrontConnecter()->SetStartDrawer([](int) { return 0; });

    kqtest::CStderrCapture capture;
    Start(addresses);
    // The closing proxy reads the request (9 bytes) and closes.
    int fd = closing.Accept(kqtest::kWaitCapMs);
    ASSERT_NE(-1, fd);
    std::string request;
    while (request.size() < 9) {
        TSocketWait wait = {fd, kSocketReadable, 0};
        char buffer[64];
        ssize_t n = SocketWait(&wait, 1, kqtest::kWaitCapMs) > 0 ? SocketRecv(fd, buffer, sizeof(buffer), 0) : -1;
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(9u, request.size());
    CloseSocket(fd);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return m_engine->RoundEnds() >= 1; }));
    // (In either order: a slow test thread may close after the other's wait.)
    const std::string said = capture.Text();
    const std::string closed = Line(addresses[0], "the proxy closed the connection or answered out of protocol");
    const std::string timedOut = Line(addresses[1], "SOCKS4 reply timed out");
    EXPECT_TRUE(said == closed + timedOut || said == timedOut + closed) << said;
}

} // namespace
