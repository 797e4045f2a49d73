#include "network/CChannel.h"
#include "network/CClientBase.h"
#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "tcpnetwork/CTcpClient.h"
#include "tcpnetwork/CTcpNetworkFactory.h"
#include "tcpnetwork/CTcpServer.h"

#include "support/DeathText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The library's chain as built at load: the later transports in front of
// TCP, TCP in front of the terminal.
TEST(NetworkFactoryChain, LoadOrderPutsTcpBeforeTheTerminal)
{
    CNetworkFactory* factory = CNetworkFactory::GetHead();
    while (factory != nullptr && factory != &g_TcpNetworkFactory)
        factory = factory->GetNext();
    ASSERT_EQ(&g_TcpNetworkFactory, factory);
    EXPECT_EQ(&g_DefaultNetworkFactory, factory->GetNext());
    EXPECT_EQ(nullptr, g_DefaultNetworkFactory.GetNext());
}

TEST(NetworkFactoryChain, TcpSchemesGiveTcpClients)
{
    for (const char* location : {"tcp://127.0.0.1:1", "tcp6://::1:1", "tcpx://127.0.0.1:1"}) {
        CServiceName name(location);
        std::unique_ptr<CClientBase> client(CNetworkFactory::GetHead()->CreateClient(&name));
        EXPECT_NE(nullptr, dynamic_cast<CTcpClient*>(client.get())) << location;
    }
}

// Transports that do not exist yet, and schemes nobody serves, reach the
// terminal factory.
class UnknownScheme : public ::testing::TestWithParam<const char*>
{
};

// The report names the address and its scheme.
TEST_P(UnknownScheme, ClientRequestIsFatal)
{
    std::string scheme = CServiceName(GetParam()).Scheme();
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name(GetParam());
            CNetworkFactory::GetHead()->CreateClient(&name);
        },
        ::testing::ExitedWithCode(1),
        kqtest::LiteralText(std::string("RuntimeError:Unknown channel in CServiceName: ") + GetParam() +
                            " (no transport serves the scheme '" + scheme + "') in line "));
}

TEST_P(UnknownScheme, AttachSocketIsFatal)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name(GetParam());
            CNetworkFactory::GetHead()->AttachSocket(&name, -1);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Unknown channel in CServiceName");
}

INSTANTIATE_TEST_SUITE_P(Schemes, UnknownScheme,
                         ::testing::Values("udp://127.0.0.1:1", "TCP://127.0.0.1:1", "tc://127.0.0.1:1", "bareword"));

TEST(NetworkFactoryChain, ServerOnlyForExactTcp)
{
    // Asked of the TCP factory itself: the SOCKS factory ahead of it in the
    // chain refuses every server request.
    CServiceName name("tcp://127.0.0.1:0");
    std::unique_ptr<CServerBase> server(g_TcpNetworkFactory.CreateServer(&name));
    ASSERT_NE(nullptr, dynamic_cast<CTcpServer*>(server.get()));
    EXPECT_NE(-1, server->GetId());

    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName other("tcpx://127.0.0.1:0");
            g_TcpNetworkFactory.CreateServer(&other);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Unknown channel in CServiceName");
}

TEST(NetworkFactoryChain, ConnectExEndsAtTheTerminal)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name("tcp://127.0.0.1:1");
            CNetworkFactory::GetHead()->ConnectEx(&name, nullptr);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Unknown channel in CServiceName");
}

// A channel that only records; it owns no socket.
class CRecordingChannel : public CChannel
{
public:
    explicit CRecordingChannel(int socket) : CChannel(CHANNEL_TYPE_STREAM, socket) {}

protected:
    int ReadImp(int, char*) override { return 0; }
    int WriteImp(int, const char*) override { return 0; }
    bool Available() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }
};

std::vector<std::string> g_calls;

class CRecordingClient : public CClientBase
{
public:
    explicit CRecordingClient(const char* tag) : m_tag(tag) {}
    ~CRecordingClient() override { g_calls.push_back(m_tag + ":deleted"); }
    CChannel* AttachSocket(CServiceName*, int socket) override
    {
        g_calls.push_back(m_tag + ":attach");
        return new CRecordingChannel(socket);
    }
    CChannel* Connect(CServiceName*) override
    {
        g_calls.push_back(m_tag + ":connect");
        return new CRecordingChannel(7);
    }

private:
    std::string m_tag;
};

// A transport that serves exactly one scheme.
class CRecordingFactory : public CNetworkFactory
{
public:
    explicit CRecordingFactory(const char* scheme) : m_scheme(scheme) {}
    CClientBase* CreateClient(CServiceName* name) override
    {
        g_calls.push_back(m_scheme + ":asked");
        if (m_scheme == name->Scheme())
            return new CRecordingClient(m_scheme.c_str());
        return CNetworkFactory::CreateClient(name);
    }

private:
    std::string m_scheme;
};

// Registers transports in front of the library's chain and puts the head
// back afterwards.
class NetworkFactoryRegistration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pSavedHead = CNetworkFactory::GetHead();
        g_calls.clear();
    }
    void TearDown() override { CNetworkFactory::SetHead(m_pSavedHead); }
    CNetworkFactory* m_pSavedHead = nullptr;
};

TEST_F(NetworkFactoryRegistration, LastRegisteredIsAskedFirst)
{
    CRecordingFactory first("aaa");
    CRecordingFactory second("bbb");
    first.Register();
    second.Register();
    EXPECT_EQ(&second, CNetworkFactory::GetHead());
    EXPECT_EQ(&first, second.GetNext());
    EXPECT_EQ(m_pSavedHead, first.GetNext());

    CServiceName name("aaa://127.0.0.1:1");
    std::unique_ptr<CChannel> channel(CNetworkFactory::GetHead()->AttachSocket(&name, 5));
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(5, channel->GetId());
    // The client is made by the first factory that knows the scheme, used
    // once and deleted.
    EXPECT_EQ((std::vector<std::string>{"bbb:asked", "aaa:asked", "aaa:attach", "aaa:deleted"}), g_calls);

    g_calls.clear();
    CServiceName tcpName("tcp://127.0.0.1:1");
    std::unique_ptr<CClientBase> client(CNetworkFactory::GetHead()->CreateClient(&tcpName));
    EXPECT_NE(nullptr, dynamic_cast<CTcpClient*>(client.get()));
    EXPECT_EQ((std::vector<std::string>{"bbb:asked", "aaa:asked"}), g_calls);
}

TEST_F(NetworkFactoryRegistration, ConnectUsesAClientOnce)
{
    CRecordingFactory factory("ccc");
    factory.Register();
    CServiceName name("ccc://127.0.0.1:1");
    std::unique_ptr<CChannel> channel(CNetworkFactory::GetHead()->Connect(&name));
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ((std::vector<std::string>{"ccc:asked", "ccc:connect", "ccc:deleted"}), g_calls);
}

TEST_F(NetworkFactoryRegistration, FirstRegistrationLinksTheTerminal)
{
    CNetworkFactory::SetHead(nullptr);
    EXPECT_EQ(&g_DefaultNetworkFactory, CNetworkFactory::GetHead());
    CNetworkFactory::SetHead(nullptr);
    CRecordingFactory only("ddd");
    only.Register();
    EXPECT_EQ(&only, CNetworkFactory::GetHead());
    EXPECT_EQ(&g_DefaultNetworkFactory, only.GetNext());
}

} // namespace
