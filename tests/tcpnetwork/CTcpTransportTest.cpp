#include "support/DeathText.h"
#include "support/LoopbackListener.h"
#include "support/StderrCapture.h"
#include "support/Wait.h"
#include "support/ReactorThread.h"
#include "support/TestClock.h"
#include "channelprotocol/CChannelProtocol.h"
#include "channelprotocol/CProtocolCallback.h"
#include "datastruct/CPackage.h"
#include "network/CServiceName.h"
#include "tcpnetwork/CTcpChannel.h"
#include "tcpnetwork/CTcpClient.h"
#include "tcpnetwork/CTcpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include "platform/SocketApi.h"
#include <string>
#include <thread>
#include <unistd.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include "support/StandardInputClosed.h"
#include <sys/ioctl.h>
#endif

using kqtest::CLoopbackListener;
using kqtest::IsOpenSocket;
using kqtest::LoopbackIPv6Available;

namespace {

// Reads until length bytes arrived or the peer stops sending.
std::string ReadSome(CChannel* channel, size_t length)
{
    std::string received;
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.size() < length && std::chrono::steady_clock::now() < deadline) {
        TSocketWait wait = {channel->GetId(), kSocketReadable, 0};
        SocketWait(&wait, 1, 100);
        int n = channel->Read(sizeof(buffer), buffer);
        if (n < 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

// The socket is in non-blocking mode. Windows cannot be asked: there the
// tests that read and accept with nothing there (which would hang on a
// blocking socket) show it.
// Bytes that wait in the socket's receive buffer.
int BytesWaiting(int fd)
{
#ifdef _WIN32
    u_long waiting = 0;
    if (ioctlsocket(static_cast<SOCKET>(static_cast<unsigned int>(fd)), FIONREAD, &waiting) != 0)
        return -1;
    return static_cast<int>(waiting);
#else
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
#endif
}

void ExpectNonBlocking(int fd)
{
#ifdef _WIN32
    (void)fd;
#else
    EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << fd;
#endif
}

bool HasNoDelay(int fd)
{
    int on = 0;
    socklen_t length = sizeof(on);
    SocketGetOption(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
    return on != 0;
}

// A connected pair over loopback: the client channel and the accepted end.
struct TPair
{
    std::unique_ptr<CLoopbackListener> listener;
    std::unique_ptr<CChannel> client;
    std::unique_ptr<CTcpChannel> server;
};

TPair MakePair(bool ipv6)
{
    TPair pair;
    pair.listener.reset(new CLoopbackListener(CLoopbackListener::LISTENING, ipv6));
    CServiceName name(pair.listener->Address());
    CTcpClient client;
    pair.client.reset(client.Connect(&name));
    int fd = pair.listener->Accept(kqtest::kWaitCapMs);
    if (fd >= 0)
        pair.server.reset(new CTcpChannel(fd));
    return pair;
}

class TcpChannelOverLoopback : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam() && !LoopbackIPv6Available())
            GTEST_SKIP() << "no IPv6 loopback";
        m_pair = MakePair(GetParam());
        ASSERT_NE(nullptr, m_pair.client);
        ASSERT_NE(nullptr, m_pair.server);
    }
    void TearDown() override
    {
        if (m_pair.client)
            m_pair.client->Disconnect();
        if (m_pair.server)
            m_pair.server->Disconnect();
    }
    TPair m_pair;
};

TEST_P(TcpChannelOverLoopback, ReadWriteBothWays)
{
    CChannel* client = m_pair.client.get();
    CChannel* server = m_pair.server.get();
    EXPECT_EQ(CHANNEL_TYPE_STREAM, client->GetType());
    ExpectNonBlocking(client->GetId());
    ExpectNonBlocking(server->GetId());
    EXPECT_TRUE(HasNoDelay(client->GetId()));
    EXPECT_TRUE(client->IsAvailable());
    EXPECT_TRUE(client->CheckConnection());

    EXPECT_EQ(5, client->Write(5, "hello"));
    EXPECT_EQ("hello", ReadSome(server, 5));
    EXPECT_EQ(3, server->Write(3, "abc"));
    EXPECT_EQ("abc", ReadSome(client, 3));
}

TEST_P(TcpChannelOverLoopback, NothingToReadGivesZeroAndStaysConnected)
{
    char buffer[16];
    EXPECT_EQ(0, m_pair.client->Read(sizeof(buffer), buffer));
    EXPECT_EQ(0, m_pair.client->Read(0, buffer));
    EXPECT_TRUE(m_pair.client->IsConnected());
}

TEST_P(TcpChannelOverLoopback, PeerCloseReadsAsFailure)
{
    m_pair.server->Disconnect();
    char buffer[16];
    int result = 0;
    for (int i = 0; i < 100 && result == 0; i++) {
        TSocketWait wait = {m_pair.client->GetId(), kSocketReadable, 0};
        SocketWait(&wait, 1, 50);
        result = m_pair.client->Read(sizeof(buffer), buffer);
    }
    EXPECT_EQ(-1, result);
    // A failed read leaves the state to the owner.
    EXPECT_TRUE(m_pair.client->IsConnected());
}

TEST_P(TcpChannelOverLoopback, WriteToClosedPeerFailsWithoutSignal)
{
    m_pair.server->Disconnect();
    std::string block(65536, 'x');
    int result = 0;
    // The first write may still be accepted; the reset makes a later one fail.
    EXPECT_TRUE(kqtest::WaitUntil([&] {
        result = m_pair.client->Write(static_cast<int>(block.size()), block.data());
        return result < 0;
    }));
    EXPECT_EQ(-1, result);
}

TEST_P(TcpChannelOverLoopback, FullSendBufferGivesPartialThenZero)
{
    std::string block(1 << 20, 'y');
    int last = 1;
    int partial = 0;
    for (int i = 0; i < 1000 && last > 0; i++) {
        last = m_pair.client->Write(static_cast<int>(block.size()), block.data());
        if (last > 0 && last < static_cast<int>(block.size()))
            partial++;
    }
    EXPECT_EQ(0, last); // would block: not a failure
    EXPECT_GT(partial, 0);
    EXPECT_TRUE(m_pair.client->IsConnected());
}

TEST_P(TcpChannelOverLoopback, DisconnectClosesOnce)
{
    int fd = m_pair.client->GetId();
    EXPECT_FALSE(m_pair.client->Disconnect());
    EXPECT_FALSE(IsOpenSocket(fd)); // closed
    // Reuse the number: a second Disconnect must not close the new socket.
    int other = SocketOpen(AF_INET, SOCK_STREAM, 0);
    EXPECT_FALSE(m_pair.client->Disconnect());
    EXPECT_TRUE(IsOpenSocket(other));
    CloseSocket(other);
    char buffer[4];
    EXPECT_EQ(-1, m_pair.client->Read(4, buffer));
    EXPECT_EQ(-1, m_pair.client->Write(4, "abcd"));
    EXPECT_FALSE(m_pair.client->IsAvailable());
    EXPECT_FALSE(m_pair.client->CheckConnection());
}

TEST_P(TcpChannelOverLoopback, RemoteNameIsThePeerAddress)
{
    EXPECT_STREQ(GetParam() ? "::1" : "127.0.0.1", m_pair.client->GetRemoteName());
    EXPECT_STREQ(GetParam() ? "::1" : "127.0.0.1", m_pair.server->GetRemoteName());
}

INSTANTIATE_TEST_SUITE_P(Families, TcpChannelOverLoopback, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(TcpChannel, RemoteNameOfUnconnectedSocketIsEmpty)
{
    int fd = SocketOpen(AF_INET, SOCK_STREAM, 0);
    CTcpChannel channel(fd);
    EXPECT_STREQ("", channel.GetRemoteName());
    channel.Disconnect();
}

TEST(TcpChannel, BadDescriptorIsFatal)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CTcpChannel channel(-1);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Can not set FIONBIO");
}

TEST(TcpClient, AttachSocketWrapsWithoutLookingAtTheName)
{
    CLoopbackListener listener(CLoopbackListener::LISTENING);
    CServiceName name("tcp://0.0.0.0:1"); // not consulted
    int fd = SocketOpen(AF_INET, SOCK_STREAM, 0);
    CTcpClient client;
    std::unique_ptr<CChannel> channel(client.AttachSocket(&name, fd));
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(fd, channel->GetId());
    ExpectNonBlocking(fd);
    EXPECT_EQ(nullptr, client.GetErrorText());
    channel->Disconnect();
}

TEST(TcpClient, RefusedConnectReturnsNull)
{
    CLoopbackListener closed(CLoopbackListener::CLOSED);
    CServiceName name(closed.Address());
    CTcpClient client(2000);
    EXPECT_EQ(nullptr, client.Connect(&name));
    // A refusal (writable with an error on Linux) is told apart from a time-out.
    EXPECT_STREQ("Can not connect to CServer", client.GetErrorText());
}

// Opens the check a freshly connected socket passes before the client
// hands it out.
class CCheckingTcpClient : public CTcpClient
{
public:
    using CTcpClient::KeepConnectedSocket;
};

// A connect to a down front's port can end connected to itself (the kernel
// picked that very port as the local one): that socket is no front, and
// the connect fails as a refused one does. A real connection passes.
TEST(TcpClient, SocketConnectedToItselfIsRefused)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6);
        if (ipv6 && !LoopbackIPv6Available())
            continue;
        int port = 0;
        int fd = kqtest::ConnectToItself(ipv6, &port);
        ASSERT_NE(-1, fd);
        std::string location = (ipv6 ? "tcp6://::1:" : "tcp://127.0.0.1:") + std::to_string(port);
        CServiceName name(location.c_str());
        CCheckingTcpClient client;
        kqtest::CStderrCapture capture;
        EXPECT_FALSE(client.KeepConnectedSocket(&name, fd));
        EXPECT_FALSE(IsOpenSocket(fd)); // closed
        EXPECT_STREQ("Can not connect to CServer", client.GetErrorText());
        EXPECT_EQ("Can not connect to " + location + ": connected to itself (no front listens on the port)\n",
                  capture.Text());

        CLoopbackListener front(CLoopbackListener::LISTENING, ipv6);
        CServiceName frontName(front.Address());
        struct sockaddr_storage address;
        socklen_t length = kqtest::LoopbackAddress(ipv6, front.Port(), &address);
        int connected = SocketOpen(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, connect(connected, reinterpret_cast<struct sockaddr*>(&address), length));
        EXPECT_TRUE(client.KeepConnectedSocket(&frontName, connected));
        EXPECT_TRUE(IsOpenSocket(connected));
        CloseSocket(connected);
    }
}

TEST(TcpClient, StalledConnectTimesOut)
{
    CLoopbackListener stalled(CLoopbackListener::STALLED);
    CServiceName name(stalled.Address());
    CTcpClient client(100);
    EXPECT_EQ(100, client.GetConnectTimeout());
    EXPECT_EQ(nullptr, client.Connect(&name));
    EXPECT_STREQ("Can not connect to CServer due to timeout", client.GetErrorText());
}

TEST(TcpClient, HostStartingWithDigitIsNotLookedUp)
{
    CServiceName name("tcp://1ocalhost:1");
    CTcpClient client(100);
    EXPECT_EQ(nullptr, client.Connect(&name));
}

TEST(TcpClient, HostStartingWithLetterIsLookedUp)
{
    CLoopbackListener listener(CLoopbackListener::LISTENING);
    std::string location = "tcp://localhost:" + std::to_string(listener.Port());
    CServiceName name(location.c_str());
    CTcpClient client;
    std::unique_ptr<CChannel> channel(client.Connect(&name));
    ASSERT_NE(nullptr, channel);
    EXPECT_STREQ("127.0.0.1", channel->GetRemoteName());
    channel->Disconnect();
}

TEST(TcpClient, IPv4PortZeroIsFatal)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name("tcp://127.0.0.1:0");
            CTcpClient client;
            client.Connect(&name);
        },
        ::testing::ExitedWithCode(1),
        kqtest::LiteralText("DesignError:Invalid port: tcp://127.0.0.1:0 (expected tcp://host:port) in line "));
}

TEST(TcpClient, IPv6PortZeroIsAttempted)
{
    if (!LoopbackIPv6Available())
        GTEST_SKIP() << "no IPv6 loopback";
    CServiceName name("tcp6://::1:0");
    CTcpClient client(500);
    EXPECT_EQ(nullptr, client.Connect(&name));
    EXPECT_NE(nullptr, client.GetErrorText());
}

// A port beyond 65535 is refused, not taken modulo 65536 to reach another
// port (here the listener's).
TEST(TcpClient, PortBeyond65535IsRefused)
{
    for (bool ipv6 : {false, true}) {
        if (ipv6 && !LoopbackIPv6Available())
            continue;
        CLoopbackListener listener(CLoopbackListener::LISTENING, ipv6);
        std::string location =
            std::string(ipv6 ? "tcp6://::1:" : "tcp://127.0.0.1:") + std::to_string(listener.Port() + 65536);
        CServiceName name(location.c_str());
        CTcpClient client(500);
        std::unique_ptr<CChannel> channel(client.Connect(&name));
        EXPECT_EQ(nullptr, channel) << location;
        if (channel)
            channel->Disconnect();
    }
}

TEST(TcpClient, IPv6BracketedHostDoesNotResolve)
{
    CServiceName name("tcp6://[::1]:1");
    CTcpClient client(100);
    EXPECT_EQ(nullptr, client.Connect(&name));
}

// A host that does not resolve is said with the address and the
// resolver's reason (a name under .invalid never resolves).
TEST(TcpClient, UnresolvedHostIsSaid)
{
    for (const char* location : {"tcp://nohost.invalid:1", "tcp6://nohost.invalid:1", "tcp6://[::1]:1"}) {
        SCOPED_TRACE(location);
#ifdef _WIN32
        // Winsock's resolver takes an IPv6 literal in brackets as the address.
        if (location[7] == '[')
            continue;
#endif
        CServiceName name(location);
        CTcpClient client(100);
        kqtest::CStderrCapture capture;
        EXPECT_EQ(nullptr, client.Connect(&name));
        std::string said = capture.Text();
        std::string what = name.IsIPv6() ? "Failed getaddrinfo for " : "Can not find host by name in ";
        EXPECT_EQ(0u, said.find(what + location + ": ")) << said;
        EXPECT_EQ(std::string::npos, said.find("Success")) << said;
        EXPECT_EQ(said.size() - 1, said.find('\n')) << said;
    }
}

TEST(TcpServer, AcceptsOnLoopback)
{
    // Port 0: the system picks one; the server listens on 127.0.0.1 only.
    CServiceName name("tcp://127.0.0.1:0");
    CTcpServer server(&name);
    EXPECT_EQ(nullptr, server.Accept()); // nobody waiting
    ExpectNonBlocking(server.GetId());

    struct sockaddr_in address;
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, getsockname(server.GetId(), reinterpret_cast<struct sockaddr*>(&address), &length));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address.sin_addr.s_addr);
    std::string location = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    CServiceName target(location.c_str());
    CTcpClient client;
    std::unique_ptr<CChannel> outgoing(client.Connect(&target));
    ASSERT_NE(nullptr, outgoing);

    std::unique_ptr<CChannel> incoming;
    for (int i = 0; i < 100 && !incoming; i++) {
        TSocketWait wait = {server.GetId(), kSocketReadable, 0};
        SocketWait(&wait, 1, 50);
        incoming.reset(server.Accept());
    }
    ASSERT_NE(nullptr, incoming);
    EXPECT_TRUE(HasNoDelay(incoming->GetId()));
    EXPECT_EQ(2, outgoing->Write(2, "ok"));
    EXPECT_EQ("ok", ReadSome(incoming.get(), 2));
    outgoing->Disconnect();
    incoming->Disconnect();
}

#ifndef _WIN32
// (Linux only: Windows sockets are never standard descriptors.)
// The reactor's handlers report "no descriptor" as 0: a socket on 0 would
// never be read. With standard input closed, the next descriptor is 0.
TEST(TcpSockets, NeverOnAStandardDescriptor)
{
    CServiceName name("tcp://127.0.0.1:0");
    std::unique_ptr<CTcpServer> server;
    {
        kqtest::StandardInputClosed closed;
        server.reset(new CTcpServer(&name));
    }
    EXPECT_GT(server->GetId(), 2);
    struct sockaddr_in address;
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, getsockname(server->GetId(), reinterpret_cast<struct sockaddr*>(&address), &length));
    std::string location = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    CServiceName target(location.c_str());

    std::unique_ptr<CChannel> outgoing;
    {
        kqtest::StandardInputClosed closed;
        CTcpClient client;
        outgoing.reset(client.Connect(&target));
    }
    ASSERT_NE(nullptr, outgoing);
    EXPECT_GT(outgoing->GetId(), 2);

    std::unique_ptr<CChannel> incoming;
    {
        kqtest::StandardInputClosed closed;
        ASSERT_TRUE(kqtest::WaitUntil([&] {
            incoming.reset(server->Accept());
            return incoming != nullptr;
        }));
    }
    EXPECT_GT(incoming->GetId(), 2);
    // A moved descriptor is a working socket, not inherited by a new program.
    EXPECT_NE(0, fcntl(incoming->GetId(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(2, outgoing->Write(2, "ok"));
    EXPECT_EQ("ok", ReadSome(incoming.get(), 2));
    outgoing->Disconnect();
    incoming->Disconnect();
}
#endif

TEST(TcpServer, PortInUseIsFatal)
{
    CLoopbackListener listener(CLoopbackListener::LISTENING);
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name(listener.Address());
            CTcpServer server(&name);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Can not bind port for tcp CServer");
}

// A port beyond 65535 is not bound modulo 65536 (70000 would listen on 4464).
TEST(TcpServer, PortBeyond65535IsFatal)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name("tcp://127.0.0.1:70000");
            CTcpServer server(&name);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "RuntimeError:Can not bind port for tcp CServer");
}

} // namespace

namespace {

// A TCP channel that counts its reads.
class CCountingTcpChannel : public CTcpChannel
{
public:
    explicit CCountingTcpChannel(int socket) : CTcpChannel(socket) {}
    int m_nReads = 0;

protected:
    int ReadImp(int length, char* buffer) override
    {
        ++m_nReads;
        return CTcpChannel::ReadImp(length, buffer);
    }
};

// Takes every byte handed up.
class CByteSink : public CProtocolCallback
{
public:
    int OnRecvPackage(CPackage* package, CProtocol* sender) override
    {
        (void)sender;
        m_bytes.append(package->Address(), static_cast<size_t>(package->Length()));
        package->Pop(package->Length());
        return 0;
    }
    std::string m_bytes;
};

struct TInputTurnCase
{
    int sent;  // bytes waiting in the socket (the receive buffer holds 64)
    int reads; // recv calls of one input turn
};

void PrintTo(const TInputTurnCase& c, std::ostream* os)
{
    *os << c.sent << " bytes waiting, " << c.reads << " read(s)";
}

class TcpChannelInputTurn : public ::testing::TestWithParam<TInputTurnCase>
{
};

} // namespace

// A recv that returns less than its room has emptied the socket: the input
// turn ends there instead of paying one more recv that finds nothing. A
// full read is followed by another.
TEST_P(TcpChannelInputTurn, EndsAtTheFirstShortRead)
{
    const TInputTurnCase& c = GetParam();
    CLoopbackListener listener(CLoopbackListener::LISTENING);
    CServiceName name(listener.Address());
    CTcpClient client;
    std::unique_ptr<CChannel> sender(client.Connect(&name));
    ASSERT_NE(nullptr, sender);
    int fd = listener.Accept(kqtest::kWaitCapMs);
    ASSERT_GE(fd, 0);
    CCountingTcpChannel channel(fd);

    kqtest::ManualClock clock(5000);
    kqtest::ManualReactor reactor(&clock);
    CChannelProtocol bottom(&reactor, &channel, 64);
    CByteSink sink;
    bottom.SetDefaultReceiver(&sink);

    std::string bytes(static_cast<size_t>(c.sent), 'x');
    ASSERT_EQ(c.sent, sender->Write(c.sent, bytes.data()));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return BytesWaiting(fd) >= c.sent; }));
    EXPECT_EQ(0, bottom.HandleInput());
    EXPECT_EQ(bytes, sink.m_bytes);
    EXPECT_EQ(c.reads, channel.m_nReads);
    channel.Disconnect();
    sender->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpChannelInputTurn,
                         ::testing::Values(TInputTurnCase{10, 1}, TInputTurnCase{100, 2}, TInputTurnCase{128, 3}));
