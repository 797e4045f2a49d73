// Addresses at the user API object: a front a name server names that this
// library cannot connect is skipped with one line, never fatal, and Init
// without any front or name server says so.

#include "tests/userapi_engine/UserApiTestSupport.h"
#include "tests/nsprotocol/CTestNameServer.h"
#include "support/CSocksServerProcess.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST_F(UserApiFixture, AFrontANameServerNamesWithoutAUsablePortIsSkippedOnce)
{
    MakeFront();
    CTestNameServer ns;
    ns.SetScripts(
        {{{0, NsGroup(1, 2) + NsEntry4("127.0.0.1", 0) + NsEntry4("127.0.0.1", m_front->GetFront()->GetPort())}}});
    MakeApi(m_dir.Prefix());
    kqtest::CStderrCapture capture;
    std::string address = ns.Address();
    m_api->RegisterNameServer(&address[0]);
    m_api->Init();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    ReleaseApi();
    std::string said = capture.Text();
    const std::string skipped =
        "Skipped front tcp://127.0.0.1:0 named by a name server: Invalid port (expected tcp://host:port)\n";
    EXPECT_NE(std::string::npos, said.find(skipped)) << said;
    EXPECT_EQ(said.find(skipped), said.rfind(skipped)) << said; // judged once, never tried
    EXPECT_EQ(std::string::npos, said.find("Invalid port in")) << said;
    EXPECT_EQ(std::string::npos, said.find("Init: no front")) << said;
}

// The same through a proxy: the line names the front as printed (nothing
// behind the scheme, its port not being one) and the name server, with no
// byte of the proxy's user name or password.
TEST_F(UserApiFixture, AFrontAProxiedNameServerNamesWithoutAUsablePortIsSkippedWithItsLine)
{
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    kqtest::CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("JQ@XV", "ZK@W:Y")) << proxy.GetError();
    MakeFront();
    CTestNameServer ns;
    ns.SetScripts(
        {{{0, NsGroup(1, 2) + NsEntry4("127.0.0.1", 0) + NsEntry4("127.0.0.1", m_front->GetFront()->GetPort())}}});
    MakeApi(m_dir.Prefix());
    kqtest::CStderrCapture capture;
    std::string address =
        "socks5://127.0.0.1:" + std::to_string(ns.Port()) + "/JQ@XV:ZK@W:Y@127.0.0.1:" + std::to_string(proxy.Port());
    m_api->RegisterNameServer(&address[0]);
    m_api->Init();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    ReleaseApi();
    std::string said = capture.Text();
    EXPECT_NE(std::string::npos, said.find("Skipped front socks5:// named by a name server: Invalid port (expected "
                                           "socks5://host:port/[user[:password]@]proxyhost:proxyport)\n"))
        << said;
    for (const char* piece : {"JQ", "XV", "ZK", "W:Y"})
        EXPECT_EQ(std::string::npos, said.find(piece)) << said;
}

TEST_F(UserApiFixture, InitWithoutAFrontOrANameServerSaysSo)
{
    MakeApi(m_dir.Prefix());
    kqtest::CStderrCapture capture;
    m_api->Init();
    EXPECT_TRUE(capture.Contains("Init: no front or name server is registered, so nothing is connected (expected "
                                 "RegisterFront or RegisterNameServer before Init with one of tcp://host:port, "
                                 "tcp6://address:port, "))
        << capture.Text();
}

} // namespace
