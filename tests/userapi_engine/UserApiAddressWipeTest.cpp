// A proxy's password in a registered address: the object connects through
// the proxy with it, prints its lines with it masked, and once released
// has left it in no block it freed.

#include "tests/userapi_engine/UserApiTestSupport.h"
#include "tests/nsprotocol/CTestNameServer.h"
#include "support/CSocksServerProcess.h"
#include "support/FreedBlockScan.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A name server reached through a SOCKS5 proxy with a user and password
// names the front (and an IPv6 front, skipped with a line): the front is
// reached through the same proxy with the same credentials. Every copy of
// the address the object made on the way - the name server's and the
// front's, parsed, judged, printed, connected - is freed by Release
// without the password in it.
TEST_F(UserApiFixture, AProxyPasswordIsInNoBlockFreedUpToRelease)
{
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    const std::string password = "Zq8Xv2Lm9Tr5Wk7";
    kqtest::CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", password)) << proxy.GetError();
    MakeFront();
    CTestNameServer ns;
    ns.SetScripts({{{0, NsGroup(1, 1) + NsEntry4("127.0.0.1", m_front->GetFront()->GetPort()) + NsGroup(3, 1) +
                            NsEntry6("::1", 9)}}});
    MakeApi(m_dir.Prefix());
    char address[160];
    snprintf(address, sizeof(address), "socks5://127.0.0.1:%d/alice:%s@127.0.0.1:%d", ns.Port(), password.c_str(),
             proxy.Port());
    kqtest::CStderrCapture capture;
    int found = -1;
    int scanned = 0;
    bool connected = false;
    {
        kqtest::CFreedBlockScan scan(password, 8);
        m_api->RegisterNameServer(address);
        m_api->Init();
        connected = m_log.WaitCount("OnFrontConnected", 1);
        ReleaseApi();
        found = scan.Found();
        scanned = scan.Scanned();
    }
    ASSERT_TRUE(connected);
    EXPECT_GT(scanned, 0);
    EXPECT_EQ(0, found);
    const std::string said = capture.Text();
    EXPECT_NE(std::string::npos, said.find("Skipped front tcp6://::1:9 named by socks5://127.0.0.1:" +
                                           std::to_string(ns.Port()) + "/***@127.0.0.1:"))
        << said;
    EXPECT_EQ(std::string::npos, said.find(password)) << said;
}

} // namespace
