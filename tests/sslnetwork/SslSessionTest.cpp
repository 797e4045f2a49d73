// A whole front session over TLS: the engine double connects to "ssl://"
// and "ssl6://" fronts, the test front speaking TLS through a relay with a
// certificate of the test CA.

#include "CTestCertificates.h"
#include "CTlsRelay.h"

#include "e2e/E2EFixture.h"
#include "sslnetwork/CSslNetworkFactory.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class SslSession : public E2EFixture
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

    // The test front behind a TLS relay with the named certificate.
    CTlsRelay* FrontOverTls(const char* certificate, bool ipv6 = false)
    {
        TTestFrontOptions options;
        options.ipv6 = ipv6;
        m_pFront = AddFront(options);
        m_relay.reset(new CTlsRelay(m_pCertificates->Path((std::string(certificate) + ".pem").c_str()),
                                    m_pCertificates->Path((std::string(certificate) + ".key").c_str()),
                                    m_pFront->GetPort(), ipv6));
        EXPECT_TRUE(m_relay->IsReady());
        return m_relay.get();
    }

    void ExpectWorkingSession()
    {
        ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
        ASSERT_TRUE(m_pFront->WaitForRequests(1, kWaitMs)); // the login
        TTestPackage request;
        request.tid = 0x100A;
        request.Add(0x0101, "over tls");
        ASSERT_EQ(0, m_engine->AppendRequest(1, request));
        ASSERT_TRUE(Subscriber(1)->WaitForCount(1, kWaitMs));
    }

    void TearDown() override
    {
        E2EFixture::TearDown();
        m_relay.reset();
    }

    const CTestCertificates* m_pCertificates = nullptr;
    CTestFront* m_pFront = nullptr;
    std::unique_ptr<CTlsRelay> m_relay;
};

TEST_F(SslSession, WholeSessionOverSsl)
{
    MakeEngine(120);
    CTlsRelay* relay = FrontOverTls("good");
    Start({"ssl://127.0.0.1:" + std::to_string(relay->Port())});
    ExpectWorkingSession();
    EXPECT_EQ(1, relay->GetHandshakeCount());
}

TEST_F(SslSession, WholeSessionOverSsl6)
{
    if (!kqtest::LoopbackIPv6Available())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    MakeEngine(120);
    CTlsRelay* relay = FrontOverTls("good", true);
    Start({"ssl6://::1:" + std::to_string(relay->Port())});
    ExpectWorkingSession();
}

// A burst much larger than what one readable event reads: the records the
// TLS connection has already taken off the socket are delivered too, not
// left waiting for the next bytes from the front.
TEST_F(SslSession, BurstArrivesWhole)
{
    MakeEngine(120);
    CTlsRelay* relay = FrontOverTls("good");
    Start({"ssl://127.0.0.1:" + std::to_string(relay->Port())});
    ASSERT_TRUE(m_engine->WaitForConnected(1, kWaitMs));
    ASSERT_TRUE(m_pFront->WaitForRequests(1, kWaitMs));
    TTestPackage package;
    package.tid = 0xF001;
    package.Add(0x0007, std::string(3000, 'x'));
    m_pFront->StartPush(2, package, 0, 500);
    ASSERT_TRUE(Subscriber(2)->WaitForCount(500, kWaitMs));
}

// A front whose certificate the client does not trust yields no session;
// the engine keeps trying.
TEST_F(SslSession, UntrustedFrontGivesNoSession)
{
    MakeEngine(120);
    CTlsRelay* relay = FrontOverTls("rogue");
    Start({"ssl://127.0.0.1:" + std::to_string(relay->Port())});
    // Rounds end (the handshake failing) and are made again.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return m_engine->RoundEnds() >= 2; }));
    EXPECT_EQ(0, m_engine->CountEvents(TTestEngineEvent::CONNECTED));
    EXPECT_EQ(0, relay->GetHandshakeCount());
}

} // namespace
