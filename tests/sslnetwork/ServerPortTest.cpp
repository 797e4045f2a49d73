// The test kit's start of a server program on a loopback port (the TLS
// tests' openssl s_server, the SOCKS servers): a port another program takes
// between its choice and the server's start must not pass for the server's.
// Tests run side by side, and so may whole test runs: each picks free ports
// the same way.

#include "CTestCertificates.h"

#include "support/CChildProcess.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ServerPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (CTestCertificates::OpenSslProgram().empty())
            GTEST_SKIP() << "the openssl program is not installed";
        std::string error;
        m_pCertificates = CTestCertificates::Shared(&error);
        ASSERT_NE(nullptr, m_pCertificates) << error;
    }

    std::vector<std::string> ServerOn(int port) const
    {
        return {CTestCertificates::OpenSslProgram(),
                "s_server",
                "-accept",
                "127.0.0.1:" + std::to_string(port),
                "-cert",
                m_pCertificates->Path("rsa.pem"),
                "-key",
                m_pCertificates->Path("rsa.key"),
                "-quiet"};
    }

    const CTestCertificates* m_pCertificates = nullptr;
};

// A listener of another program on the port is not the server's: the start
// fails and says so, instead of leaving the test to talk to the stranger.
TEST_F(ServerPort, AnotherProgramsListenerIsNotTakenForTheServers)
{
    kqtest::CLoopbackListener stranger(kqtest::CLoopbackListener::LISTENING);
    kqtest::CChildProcess server;
    EXPECT_FALSE(server.Start(ServerOn(stranger.Port()), stranger.Port()))
        << "the server was said to listen on a port another program holds";
    EXPECT_NE(server.GetError().find("another program listens on port " + std::to_string(stranger.Port())),
              std::string::npos)
        << server.GetError();
}

// A port taken meanwhile is given up for another: the server ends up
// listening on a port of its own, and its own socket is the one there.
TEST_F(ServerPort, APortTakenMeanwhileIsGivenUpForAnother)
{
    kqtest::CLoopbackListener stranger(kqtest::CLoopbackListener::LISTENING);
    std::vector<int> tried;
    auto choose = [&](bool ipv6) {
        tried.push_back(tried.empty() ? stranger.Port() : kqtest::FreeLoopbackPort(ipv6));
        return tried.back();
    };
    kqtest::CChildProcess server;
    int port = 0;
    ASSERT_TRUE(server.StartOnFreePort([this](int p) { return ServerOn(p); }, &port, false, choose))
        << server.GetError();
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(port, tried[1]);
    EXPECT_NE(port, stranger.Port());
}

} // namespace
