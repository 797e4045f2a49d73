// Addresses at the user API object: a front a name server names that this
// library cannot connect is skipped with one line, never fatal, and Init
// without any front or name server says so.

#include "tests/userapi_engine/UserApiTestSupport.h"
#include "tests/nsprotocol/CTestNameServer.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST_F(UserApiFixture, AFrontANameServerNamesWithoutAUsablePortIsSkippedOnce)
{
    MakeFront();
    CTestNameServer ns;
    ns.SetScripts({{{0, NsGroup(1, 2) + NsEntry4("127.0.0.1", 0) +
                            NsEntry4("127.0.0.1", m_front->GetFront()->GetPort())}}});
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
