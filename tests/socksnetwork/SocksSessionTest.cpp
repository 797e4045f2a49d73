// Whole front sessions through real SOCKS servers started on 127.0.0.1
// (danted, microsocks, and our own SOCKS4a proxy for the variant no
// packaged server speaks).

#include "CTestSocks4aProxy.h"

#include "e2e/E2EFixture.h"
#include "support/CSocksServerProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kqtest::CSocksServerProcess;

#define REQUIRE_DANTED()                                                                                               \
    if (CSocksServerProcess::FindDanted().empty())                                                                     \
    GTEST_SKIP() << "danted (Debian package dante-server) is not installed"
#define REQUIRE_MICROSOCKS()                                                                                           \
    if (CSocksServerProcess::FindMicrosocks().empty())                                                                 \
    GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed"

// How long a session through a proxy may take to log in and answer: a real
// server's children start slowly on a loaded machine, and the engine waits
// for the proxy's answers up to 30 s. The waits are on conditions: this
// bounds only a hang.
const int kProxiedWaitMs = 60000;

class SocksSession : public E2EFixture
{
protected:
    // Logs in through the proxy, sends a dialog request and waits for its
    // answer.
    void RunSessionThrough(const std::string& address)
    {
        MakeEngine(120);
        CTestFront* front = AddFront();
        m_address = address;
        size_t at = m_address.find("FRONT");
        ASSERT_NE(std::string::npos, at);
        m_address.replace(at, 5, std::to_string(front->GetPort()));
        Start({m_address});
        ASSERT_TRUE(m_engine->WaitForConnected(1, kProxiedWaitMs)) << m_address;
        ASSERT_TRUE(front->WaitForRequests(1, kProxiedWaitMs)); // the login
        TTestPackage request;
        request.tid = 0x100A;
        request.Add(0x0101, "through the proxy");
        ASSERT_EQ(0, m_engine->AppendRequest(1, request));
        ASSERT_TRUE(Subscriber(1)->WaitForCount(1, kProxiedWaitMs));
        EXPECT_EQ(1, front->GetAcceptCount());
    }

    std::string m_address;
};

TEST_F(SocksSession, Socks4ThroughDante)
{
    REQUIRE_DANTED();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartDanted()) << proxy.GetError();
    RunSessionThrough("socks4://127.0.0.1:FRONT/127.0.0.1:" + std::to_string(proxy.Port()));
}

TEST_F(SocksSession, Socks5ThroughDante)
{
    REQUIRE_DANTED();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartDanted()) << proxy.GetError();
    RunSessionThrough("socks5://127.0.0.1:FRONT/127.0.0.1:" + std::to_string(proxy.Port()));
}

TEST_F(SocksSession, Socks5ThroughMicrosocks)
{
    REQUIRE_MICROSOCKS();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.GetError();
    RunSessionThrough("socks5://127.0.0.1:FRONT/127.0.0.1:" + std::to_string(proxy.Port()));
}

TEST_F(SocksSession, Socks5WithUserAndPasswordThroughMicrosocks)
{
    REQUIRE_MICROSOCKS();
    CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", "s3cret")) << proxy.GetError();
    RunSessionThrough("socks5://127.0.0.1:FRONT/alice:s3cret@127.0.0.1:" + std::to_string(proxy.Port()));
}

// The host name goes to the proxy, which resolves it.
TEST_F(SocksSession, Socks4aThroughOurOwnProxy)
{
    CTestSocks4aProxy proxy;
    RunSessionThrough("socks4a://localhost:FRONT/carol@127.0.0.1:" + std::to_string(proxy.Port()));
    ASSERT_EQ(1u, proxy.GetRequests().size());
    std::string request = proxy.GetRequests()[0];
    EXPECT_EQ(std::string("carol\0localhost\0", 16), request.substr(8));
}

} // namespace
