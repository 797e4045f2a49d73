// The peer-to-peer UDP transport: the factory's scheme, client channels
// against the loopback sender, and the server's per-peer channels.

#include "support/DeathText.h"
#include "support/StderrCapture.h"
#include "support/Wait.h"
#include "network/CServiceName.h"
#include "ptopudpnetwork/CPTOPUdpChannel.h"
#include "ptopudpnetwork/CPTOPUdpClient.h"
#include "ptopudpnetwork/CPTOPUdpNetworkFactory.h"
#include "ptopudpnetwork/CPTOPUdpServer.h"
#include "support/CUdpTestSender.h"

#include <gtest/gtest.h>

#include "platform/SocketApi.h"
#include <unistd.h>

#include <memory>
#include <string>

using kqtest::WaitUntil;

namespace {

// Connects a client channel to the sender and makes the sender learn the
// channel's port with a first datagram.
std::unique_ptr<CChannel> ConnectTo(CUdpTestSender& sender)
{
    CServiceName name(sender.Address().c_str());
    std::unique_ptr<CChannel> channel(g_PTOPUdpNetworkFactory.Connect(&name));
    // A null channel is returned as it is; each caller asserts on it.
    if (!channel)
        return channel;
    // The first datagram is what tells the sender the client's port; without it the sender could
    // not reply.
    EXPECT_EQ(5, channel->Write(5, "hello"));
    EXPECT_TRUE(WaitUntil([&] { return sender.HasClient(); }));
    return channel;
}

// Reads until the channel gives something other than 0 (bounded).
int ReadSome(CChannel* channel, char* buffer, int length)
{
    int result = 0;
    // Bounded at 5000 ms; the last read is returned, so -1 passes through at once and 0 means
    // nothing came in time.
    WaitUntil(
        [&] {
            result = channel->Read(length, buffer);
            return result != 0;
        },
        5000);
    return result;
}

struct ChannelCloser
{
    // Disconnects before deleting, for unique_ptr holders of channels.
    void operator()(CChannel* channel) const
    {
        channel->Disconnect();
        delete channel;
    }
};

} // namespace

TEST(PTOPUdpNetworkFactory, ClaimsExactlyTheSchemeUdpp)
{
    CServiceName udpp("udpp://127.0.0.1:5000");
    std::unique_ptr<CClientBase> client(g_PTOPUdpNetworkFactory.CreateClient(&udpp));
    EXPECT_NE(nullptr, dynamic_cast<CPTOPUdpClient*>(client.get()));

    // Another scheme goes on down the chain (here to the TCP transport).
    CServiceName tcp("tcp://127.0.0.1:5000");
    // A non-null client of another class shows that the tcp address was handed to a later factory
    // rather than refused.
    std::unique_ptr<CClientBase> other(g_PTOPUdpNetworkFactory.CreateClient(&tcp));
    ASSERT_NE(nullptr, other.get());
    EXPECT_EQ(nullptr, dynamic_cast<CPTOPUdpClient*>(other.get()));

    // And it says so when asked (the connect rounds name unserved schemes).
    EXPECT_TRUE(g_PTOPUdpNetworkFactory.ServesScheme("udpp"));
    // Matching is exact: the shorter "udp" and the longer "udppx" are both refused.
    EXPECT_FALSE(g_PTOPUdpNetworkFactory.ServesScheme("udp"));
    EXPECT_FALSE(g_PTOPUdpNetworkFactory.ServesScheme("udppx"));
}

TEST(PTOPUdpNetworkFactoryDeathTest, SchemesCloseToUdppAreUnknown)
{
    // Each address, the upper-case one included, ends the child with exit code 1; no message is
    // matched.
    for (const char* address : {"udp://127.0.0.1:5000", "UDPP://127.0.0.1:5000", "udppx://127.0.0.1:5000"}) {
        SCOPED_TRACE(address);
        EXPECT_EXIT(
            {
                CServiceName name(address);
                g_PTOPUdpNetworkFactory.CreateClient(&name);
            },
            ::testing::ExitedWithCode(1), "");
    }
}

TEST(PTOPUdpClient, ChannelExchangesDatagramsWithThePeer)
{
    CUdpTestSender sender;
    std::unique_ptr<CChannel> channel = ConnectTo(sender);
    ASSERT_TRUE(channel);
    EXPECT_EQ(CHANNEL_TYPE_DATAGRAM, channel->GetType());
    EXPECT_STREQ("", channel->GetRemoteName());
    EXPECT_TRUE(channel->IsAvailable());
    // The datagram counted here is the "hello" that ConnectTo wrote.
    ASSERT_TRUE(WaitUntil([&] { return sender.ReceivedCount() == 1; }));
    EXPECT_EQ("hello", sender.Received()[0]);

    char buffer[64];
    // With nothing queued, Read returns 0 at once instead of blocking.
    EXPECT_EQ(0, channel->Read(sizeof(buffer), buffer)); // nothing yet
    ASSERT_TRUE(sender.Send("abc"));
    ASSERT_EQ(3, ReadSome(channel.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("abc", std::string(buffer, 3));

    EXPECT_FALSE(channel->Disconnect());
    // After the disconnect, writes fail with -1.
    EXPECT_EQ(-1, channel->Write(1, "x"));
}

TEST(PTOPUdpClient, ForeignDatagramsAreDroppedAndThePeersStillRead)
{
    CUdpTestSender sender;
    std::unique_ptr<CChannel> channel = ConnectTo(sender);
    ASSERT_TRUE(channel);
    // From the peer's address but another port: a foreign sender.
    ASSERT_TRUE(sender.SendFromSecondSocket("foreign-1"));
    ASSERT_TRUE(sender.SendFromSecondSocket("foreign-2"));
    ASSERT_TRUE(sender.Send("peer"));
    char buffer[64];
    ASSERT_EQ(4, ReadSome(channel.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("peer", std::string(buffer, 4));
    EXPECT_EQ(2u, static_cast<CPTOPUdpChannel*>(channel.get())->GetDroppedCount());

    // A foreign datagram alone reads as nothing, and is gone afterwards.
    ASSERT_TRUE(sender.SendFromSecondSocket("foreign-3"));
    // A read that meets only a foreign datagram returns no data; reading goes on until the third
    // drop is counted, which empties the queue for "next".
    ASSERT_TRUE(WaitUntil([&] {
        channel->Read(sizeof(buffer), buffer);
        return static_cast<CPTOPUdpChannel*>(channel.get())->GetDroppedCount() == 3;
    }));
    ASSERT_TRUE(sender.Send("next"));
    ASSERT_EQ(4, ReadSome(channel.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("next", std::string(buffer, 4));
}

TEST(PTOPUdpClient, EmptyAndOversizedDatagramsFailTheRead)
{
    CUdpTestSender sender;
    std::unique_ptr<CChannel> channel = ConnectTo(sender);
    ASSERT_TRUE(channel);
    char buffer[16];
    ASSERT_TRUE(sender.SendEmpty());
    // An empty datagram fails the read with -1.
    EXPECT_EQ(-1, ReadSome(channel.get(), buffer, sizeof(buffer)));
    ASSERT_TRUE(sender.SendOversized(17));
    // 17 bytes into a 16-byte buffer fail the read with -1 rather than being cut short; the
    // channel still reads the next datagram.
    EXPECT_EQ(-1, ReadSome(channel.get(), buffer, sizeof(buffer)));
    // One that just fits is read whole.
    ASSERT_TRUE(sender.SendOversized(16));
    EXPECT_EQ(16, ReadSome(channel.get(), buffer, sizeof(buffer)));
}

TEST(PTOPUdpClient, AnAddressThatDoesNotParseGivesNoChannel)
{
    // Never taken for the broadcast address: no socket is left, nothing sent.
    for (const char* address :
         {"udpp://999.1.2.3:5000", "udpp://1.2.3.4.5:5000", "udpp://:5000", "udpp://127.0.0.1:70000"}) {
        SCOPED_TRACE(address);
        CServiceName name(address);
        CPTOPUdpClient client;
        kqtest::CStderrCapture capture;
        EXPECT_EQ(nullptr, client.Connect(&name));
        EXPECT_NE(nullptr, client.GetErrorText());
        EXPECT_EQ(-1, client.GetSocket());
        // One line with the address and what is wrong with it.
        std::string said = capture.Text();
        // The message must start at position 0 with the address ...
        EXPECT_EQ(0u, said.find(std::string("Invalid address in ") + address + ": ")) << said;
        // ... and its only newline must be the last character, so it is exactly one line.
        EXPECT_EQ(said.size() - 1, said.find('\n')) << said;
    }
    CServiceName port("udpp://127.0.0.1:70000");
    CPTOPUdpClient client;
    kqtest::CStderrCapture capture;
    EXPECT_EQ(nullptr, client.Connect(&port));
    // For the port, the full text also names the allowed range.
    EXPECT_EQ("Invalid address in udpp://127.0.0.1:70000: port 70000 is outside 1-65535\n", capture.Text());
}

TEST(PTOPUdpClient, AHostNameIsResolved)
{
    CUdpTestSender sender;
    std::string address = "udpp://localhost:" + std::to_string(sender.Port());
    CServiceName name(address.c_str());
    // ChannelCloser disconnects the channel before it is deleted.
    std::unique_ptr<CChannel, ChannelCloser> channel(g_PTOPUdpNetworkFactory.Connect(&name));
    ASSERT_TRUE(channel);
    const sockaddr_in& peer = static_cast<CPTOPUdpChannel*>(channel.get())->GetPeerAddress();
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
    EXPECT_EQ(sender.Port(), ntohs(peer.sin_port));
}

// GoogleTest matches a death test's message on standard error, hence the redirection of standard
// output.
TEST(PTOPUdpClientDeathTest, PortZeroIsFatal)
{
    // The report goes to standard output; sent to standard error here.
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            CServiceName name("udpp://127.0.0.1:0");
            CPTOPUdpClient client;
            client.Connect(&name);
        },
        ::testing::ExitedWithCode(1),
        kqtest::LiteralText(
            "DesignError:Invalid port: udpp://127.0.0.1:0 (expected udpp://host:port) in line 32 of file ") +
            ".*ptopudpnetwork.PTOPUdpClient");
}

namespace {

// A loopback socket that plays a remote peer of a server.
class CPeerSocket
{
public:
    CPeerSocket()
    {
        // Bound to loopback port 0, so the system picks a free port; getsockname reads it back
        // into m_address.
        m_fd = SocketOpen(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(m_address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length);
    }
    ~CPeerSocket() { CloseSocket(m_fd); }
    void SendTo(int port, const std::string& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    const sockaddr_in& Address() const { return m_address; }
    // The "address:port" form that the server prints in its create and remove lines.
    std::string Key() const { return "127.0.0.1:" + std::to_string(ntohs(m_address.sin_port)); }

private:
    int m_fd;
    sockaddr_in m_address{};
};

} // namespace

TEST(PTOPUdpServer, MakesOneChannelPerPeerAndForgetsThePeerWithIt)
{
    // No port is given; the positive local port below shows that the server bound one.
    CServiceName name("udpp://0.0.0.0");
    std::unique_ptr<CServerBase> base(g_PTOPUdpNetworkFactory.CreateServer(&name));
    CPTOPUdpServer* server = dynamic_cast<CPTOPUdpServer*>(base.get());
    ASSERT_NE(nullptr, server);
    int port = server->GetLocalPort();
    ASSERT_GT(port, 0);

    testing::internal::CaptureStdout();
    // With nothing queued, Accept returns null and prints nothing.
    EXPECT_EQ(nullptr, server->Accept()); // nothing queued
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    CPeerSocket a;
    CPeerSocket b;
    a.SendTo(port, "a1");
    ASSERT_TRUE(WaitUntil([&] {
        // A zero timeout makes this a poll, repeated until "a1" is waiting on the server's socket.
        TSocketWait wait = {server->GetId(), kSocketReadable, 0};
        return SocketWait(&wait, 1, 0) > 0;
    }));
    testing::internal::CaptureStdout();
    // The first datagram from an unknown peer makes a channel for it and prints the create line.
    CChannel* first = server->Accept();
    EXPECT_EQ("create peer-to-peer channel ok " + a.Key() + "\n", testing::internal::GetCapturedStdout());
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(server->HasPeer(&a.Address()));
    testing::internal::CaptureStdout();
    // Deleting the channel removes its peer and prints the remove line.
    delete first; // forgets the peer
    EXPECT_EQ("remove peer-to-peer channel ok " + a.Key() + "\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(server->HasPeer(&a.Address()));

    // The datagram is still queued: a new channel for the same peer.
    std::unique_ptr<CChannel, ChannelCloser> channelA(server->Accept());
    ASSERT_TRUE(channelA);
    EXPECT_STREQ("", channelA->GetRemoteName());
    a.SendTo(port, "a2");
    // A second datagram from a known peer makes no channel.
    EXPECT_EQ(nullptr, server->Accept());
    char buffer[64];
    ASSERT_EQ(2, ReadSome(channelA.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("a1", std::string(buffer, 2));
    ASSERT_EQ(2, ReadSome(channelA.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("a2", std::string(buffer, 2));

    // Another peer's datagram at the head stays queued for its own channel.
    b.SendTo(port, "b1");
    ASSERT_TRUE(WaitUntil([&] {
        TSocketWait wait = {server->GetId(), kSocketReadable, 0};
        return SocketWait(&wait, 1, 0) > 0;
    }));
    // With b's datagram at the head, channelA's read returns 0 and leaves it in place.
    EXPECT_EQ(0, channelA->Read(sizeof(buffer), buffer));
    std::unique_ptr<CChannel, ChannelCloser> channelB(server->Accept());
    ASSERT_TRUE(channelB);
    ASSERT_EQ(2, ReadSome(channelB.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("b1", std::string(buffer, 2));

    // A server channel leaves the shared socket open.
    channelB.reset();
    a.SendTo(port, "a3");
    ASSERT_EQ(2, ReadSome(channelA.get(), buffer, sizeof(buffer)));

    testing::internal::CaptureStdout();
    sockaddr_in unknown{};
    unknown.sin_family = AF_INET;
    unknown.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unknown.sin_port = htons(1);
    // Removing a peer that was never added prints nothing.
    server->RemovePeer(&unknown);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    // Dropping the last channel removes peer a and prints its remove line.
    channelA.reset();
    EXPECT_EQ("remove peer-to-peer channel ok " + a.Key() + "\n", testing::internal::GetCapturedStdout());
}

TEST(PTOPUdpServer, ZeroAddressIsNeverAPeer)
{
    CServiceName name("udpp://0.0.0.0");
    CPTOPUdpServer server(&name);
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    zero.sin_port = htons(5000);
    EXPECT_FALSE(server.AddPeer(&zero));
    sockaddr_in peer = zero;
    peer.sin_addr.s_addr = inet_addr("10.1.2.3");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(server.AddPeer(&peer));
    EXPECT_FALSE(server.AddPeer(&peer));
    EXPECT_EQ("create peer-to-peer channel ok 10.1.2.3:5000\n", testing::internal::GetCapturedStdout());
}

TEST(PTOPUdpNetworkFactory, IsInTheLibrarysChain)
{
    CNetworkFactory* factory = CNetworkFactory::GetHead();
    // Walks the chain from its head until it finds this factory or reaches the end.
    while (factory != nullptr && factory != &g_PTOPUdpNetworkFactory)
        factory = factory->GetNext();
    EXPECT_EQ(&g_PTOPUdpNetworkFactory, factory);
    CServiceName name("udpp://127.0.0.1:1");
    // A udpp address given to the head of the chain reaches this factory's client.
    std::unique_ptr<CClientBase> client(CNetworkFactory::GetHead()->CreateClient(&name));
    EXPECT_NE(nullptr, dynamic_cast<CPTOPUdpClient*>(client.get()));
}

// In 16 bits, 70000 would wrap to 4464; the child must instead exit with code 1 and report the
// failed bind.
TEST(PTOPUdpServerDeathTest, APortThatCannotBeBoundIsFatal)
{
    // Outside 0-65535: refused, never bound modulo 65536.
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            CServiceName name("udpp://0.0.0.0:70000");
            CPTOPUdpServer server(&name);
        },
        ::testing::ExitedWithCode(1),
        "RuntimeError:Can not bind port for peer-to-peer udp CServer in line 22 of file "
        ".*ptopudpnetwork.PTOPUdpServer");
}
