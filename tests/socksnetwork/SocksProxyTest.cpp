// The failures a proxy can report, through real SOCKS servers started on
// 127.0.0.1 (danted, microsocks) and loopback peers that do not speak.

#include "network/CChannel.h"
#include "network/CServiceName.h"
#include "socksnetwork/CSocksClient.h"
#include "socksnetwork/CSocksNetworkFactory.h"
#include "support/CSocksServerProcess.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"
#include "platform/SocketApi.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using kqtest::CSocksServerProcess;

// "scheme://127.0.0.1:front/[user:password@]127.0.0.1:proxy"
std::string Proxied(const char* scheme, const std::string& frontHost, int frontPort, int proxyPort,
                    const std::string& userInfo = "")
{
    return std::string(scheme) + "://" + frontHost + ":" + std::to_string(frontPort) + "/" + userInfo +
           "127.0.0.1:" + std::to_string(proxyPort);
}

// How long a connect through a real server may wait for its answers: the
// client's own wait (30 s), which a loaded machine's proxy needs (danted
// answers from a child process of its own); it bounds only a hang, and a
// passing test waits no longer than the server takes.
const int kServerWaitMs = kSocksWaitTimeoutMs;

// Expands to a bare if whose body is GTEST_SKIP, which returns from the test body. Used inside the
// braced branches at the call sites, so its missing else cannot capture a following else.
#define REQUIRE_DANTED()                                                                                               \
    if (CSocksServerProcess::FindDanted().empty())                                                                     \
    GTEST_SKIP() << "danted (Debian package dante-server) is not installed"
// The same guard for microsocks; the skip message names the package to install.
#define REQUIRE_MICROSOCKS()                                                                                           \
    if (CSocksServerProcess::FindMicrosocks().empty())                                                                 \
    GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed"

// A connection through each real server reaches the front, and bytes pass
// both ways (whole sessions through them run against the test front).
struct TServerCase
{
    const char* name;
    const char* scheme;
    // Selects the server to start. user and password reach only StartMicrosocks, so the danted
    // cases leave them empty.
    bool danted; // else microsocks
    // Must not be null: it is dereferenced to decide whether the address gets a user part, and an
    // empty string means none.
    const char* user;
    const char* password;
};

// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const TServerCase& c, std::ostream* os)
{
    *os << c.name;
}

class SocksThroughServer : public ::testing::TestWithParam<TServerCase>
{
};

// Starts a real server and a listening loopback front, connects through the client, then checks
// five bytes sent front to client and six sent client to front.
TEST_P(SocksThroughServer, ReachesTheFrontAndRelaysBothWays)
{
    const TServerCase& c = GetParam();
    if (c.danted) {
        REQUIRE_DANTED();
    } else {
        REQUIRE_MICROSOCKS();
    }
    CSocksServerProcess proxy;
    // GetError is streamed so a server that fails to start says why.
    ASSERT_TRUE(c.danted ? proxy.StartDanted() : proxy.StartMicrosocks(c.user, c.password)) << proxy.GetError();
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    // For the user case this gives "alice:s3cret@"; otherwise the address has no user part and the
    // client offers no credentials.
    std::string userInfo = *c.user != '\0' ? std::string(c.user) + ":" + c.password + "@" : "";
    CServiceName name(Proxied(c.scheme, "127.0.0.1", front.Port(), proxy.Port(), userInfo).c_str());
    CSocksClient client(kServerWaitMs);
    std::unique_ptr<CChannel> channel(client.Connect(&name));
    ASSERT_NE(nullptr, channel) << client.GetErrorText();
    // Waits at most kWaitCapMs for the proxy's own connection to the front; -1 means the proxy
    // never connected.
    int fd = front.Accept(kqtest::kWaitCapMs);
    ASSERT_NE(-1, fd);

    ASSERT_EQ(5, SocketSend(fd, "front", 5, 0));
    std::string atClient;
    // The relay may deliver the five bytes over several reads, so the lambda keeps appending. It
    // stops on a read error (n < 0) or once five bytes have arrived.
    EXPECT_TRUE(kqtest::WaitUntil([&] {
        char buffer[16];
        int n = channel->Read(sizeof(buffer), buffer);
        if (n > 0)
            atClient.append(buffer, static_cast<size_t>(n));
        return n < 0 || atClient.size() >= 5;
    }));
    EXPECT_EQ("front", atClient);

    ASSERT_EQ(6, channel->Write(6, "client"));
    std::string atFront;
    // Reads at the front until six bytes arrive. A timed-out wait maps to -1, and a closed or
    // failed read also breaks, leaving EXPECT_EQ to report the shortfall.
    while (atFront.size() < 6) {
        TSocketWait wait = {fd, kSocketReadable, 0};
        char buffer[16];
        ssize_t n = SocketWait(&wait, 1, kqtest::kWaitCapMs) > 0 ? SocketRecv(fd, buffer, sizeof(buffer), 0) : -1;
        if (n <= 0)
            break;
        atFront.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ("client", atFront);
    // The channel and the accepted front socket are released separately; the test owns fd.
    channel->Disconnect();
    CloseSocket(fd);
}

// Four cases: SOCKS4 and SOCKS5 through danted, and SOCKS5 through microsocks both without and
// with credentials.
INSTANTIATE_TEST_SUITE_P(Servers, SocksThroughServer,
                         ::testing::Values(TServerCase{"socks4_dante", "socks4", true, "", ""},
                                           TServerCase{"socks5_dante", "socks5", true, "", ""},
                                           TServerCase{"socks5_microsocks", "socks5", false, "", ""},
                                           TServerCase{"socks5_microsocks_user", "socks5", false, "alice", "s3cret"}),
                         [](const ::testing::TestParamInfo<TServerCase>& info) { return info.param.name; });

// Failures, through the client's blocking Connect.
class SocksFailure : public ::testing::Test
{
protected:
    // The error text of a failed connect through the chain's client.
    std::string FailedConnect(const std::string& address, int waitMs = kServerWaitMs)
    {
        CServiceName name(address.c_str());
        CSocksClient client(waitMs);
        // If a channel is wrongly returned, the unique_ptr still deletes it after the expectation
        // fails.
        std::unique_ptr<CChannel> channel(client.Connect(&name));
        EXPECT_EQ(nullptr, channel);
        // A missing error text becomes an empty string, so callers can run find on the result
        // without a null check.
        return client.GetErrorText() != nullptr ? client.GetErrorText() : "";
    }
};

TEST_F(SocksFailure, WrongPasswordIsRejected)
{
    REQUIRE_MICROSOCKS();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", "s3cret")) << proxy.GetError();
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    std::string text = FailedConnect(Proxied("socks5", "127.0.0.1", front.Port(), proxy.Port(), "alice:wrong@"));
    // "rtn=2" is the result code as the client formats it in "Proxy connect failed, rtn=...,
    // errno=..., msg=...".
    EXPECT_NE(std::string::npos, text.find("rtn=2")) << text;
    EXPECT_NE(std::string::npos, text.find("User was rejected by the SOCKS5 server")) << text;
    // The wrong password ("wrong") is the only secret in this address, so its absence shows the
    // credentials were kept out of the text.
    EXPECT_EQ(std::string::npos, text.find("wrong")) << "the password must not appear";
}

TEST_F(SocksFailure, MissingCredentialsAreRefused)
{
    REQUIRE_MICROSOCKS();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", "s3cret")) << proxy.GetError();
    kqtest::CLoopbackListener front(kqtest::CLoopbackListener::LISTENING);
    // No user part, so the client offers no authentication to a server started with credentials.
    std::string text = FailedConnect(Proxied("socks5", "127.0.0.1", front.Port(), proxy.Port()));
    EXPECT_NE(std::string::npos, text.find("No authentication method was acceptable. (It is quite likely")) << text;
}

TEST_F(SocksFailure, RefusedTargetThroughDanteSocks4)
{
    REQUIRE_DANTED();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartDanted()) << proxy.GetError();
    // Its port serves as the destination that the proxy is expected to fail to reach.
    kqtest::CLoopbackListener closed(kqtest::CLoopbackListener::CLOSED);
    std::string text = FailedConnect(Proxied("socks4", "127.0.0.1", closed.Port(), proxy.Port()));
    EXPECT_NE(std::string::npos, text.find("rtn=2")) << text;
    // The front asked for, whatever the reply's address fields hold.
    const std::string front = "127.0.0.1:" + std::to_string(closed.Port());
    // Code 91 and its wording are matched in full for SOCKS4.
    const std::string said = "Can't complete SOCKS4 connection to " + front + ". (91), request rejected or failed.";
    EXPECT_NE(std::string::npos, text.find(said)) << text;
}

TEST_F(SocksFailure, RefusedTargetThroughDanteSocks5)
{
    REQUIRE_DANTED();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartDanted()) << proxy.GetError();
    kqtest::CLoopbackListener closed(kqtest::CLoopbackListener::CLOSED);
    std::string text = FailedConnect(Proxied("socks5", "127.0.0.1", closed.Port(), proxy.Port()));
    // The front asked for, whatever the reply's address fields hold.
    const std::string front = "127.0.0.1:" + std::to_string(closed.Port());
    // Only the text up to the opening parenthesis is matched, so any reply code passes.
    EXPECT_NE(std::string::npos, text.find("Can't complete SOCKS5 connection to " + front + ". (")) << text;
}

TEST_F(SocksFailure, RefusedTargetThroughMicrosocks)
{
    REQUIRE_MICROSOCKS();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.GetError();
    kqtest::CLoopbackListener closed(kqtest::CLoopbackListener::CLOSED);
    std::string text = FailedConnect(Proxied("socks5", "127.0.0.1", closed.Port(), proxy.Port()));
    const std::string front = "127.0.0.1:" + std::to_string(closed.Port());
    EXPECT_NE(std::string::npos, text.find("Can't complete SOCKS5 connection to " + front + ". (")) << text;
}

// A proxy that accepts the connection and never answers: the wait for its
// first reply ends the attempt (shortened here from 30 s).
TEST_F(SocksFailure, SilentProxy)
{
    kqtest::CLoopbackListener silent(kqtest::CLoopbackListener::LISTENING);
    // The listener accepts but never writes; front port 1 is never reached. The wait is cut to 200
    // ms, and rtn=4 is the read time-out.
    std::string text5 = FailedConnect(Proxied("socks5", "127.0.0.1", 1, silent.Port()), 200);
    EXPECT_EQ("Proxy connect failed, rtn=4, errno=0, msg=SOCKS5 read timeout\n", text5);
    std::string text4 = FailedConnect(Proxied("socks4", "127.0.0.1", 1, silent.Port()), 200);
    // The SOCKS4 path reports its own time-out wording for the same silence.
    EXPECT_EQ("Proxy connect failed, rtn=4, errno=0, msg=SOCKS4 reply timed out\n", text4);
}

TEST_F(SocksFailure, ProxyThatIsNotThere)
{
    kqtest::CLoopbackListener closed(kqtest::CLoopbackListener::CLOSED);
    CServiceName name(Proxied("socks5", "127.0.0.1", 1, closed.Port()).c_str());
    CSocksClient client(200);
    EXPECT_EQ(nullptr, client.Connect(&name));
    // No "Proxy connect failed" prefix here: the failure is the connect to the proxy itself,
    // before any negotiation.
    EXPECT_STREQ("Can not connect to CServer", client.GetErrorText());
}

TEST(SocksFactory, ServesSocksSchemesOnlyAndNoServer)
{
    for (const char* location :
         {"socks4://127.0.0.1:1/127.0.0.1:2", "socks4a://h:1/u@127.0.0.1:2", "socks5://127.0.0.1:1/u:p@127.0.0.1:2"}) {
        CServiceName name(location);
        // Each of the three SOCKS schemes, with or without a user part, yields a CSocksClient.
        std::unique_ptr<CClientBase> client(g_SocksNetworkFactory.CreateClient(&name));
        EXPECT_NE(nullptr, dynamic_cast<CSocksClient*>(client.get())) << location;
    }
    EXPECT_TRUE(g_SocksNetworkFactory.ServesScheme("socks5"));
    // "tcp" is served too, since the proxy's own link is TCP; "udp" is not.
    EXPECT_TRUE(g_SocksNetworkFactory.ServesScheme("tcp")); // TCP behind it
    EXPECT_FALSE(g_SocksNetworkFactory.ServesScheme("udp"));
    // Runs in a child process. dup2 sends stdout to stderr, the stream EXPECT_EXIT matches its
    // pattern against, and the child must exit with code 1 when a server is requested.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name("tcp://127.0.0.1:0");
            CNetworkFactory::GetHead()->CreateServer(&name);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Can not create socks server! in line 31 of file");
}

} // namespace
