// The TLS transport on its own against openssl s_server on the loopback
// address, with certificates of a test CA made for the run.

#include "CTestCertificates.h"

#include "channelprotocol/CSession.h"
#include "event/CSelectReactor.h"
#include "network/CChannel.h"
#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "sslnetwork/CSslChannel.h"
#include "sslnetwork/CSslClient.h"
#include "sslnetwork/CSslNetworkFactory.h"
#include "tcpnetwork/CTcpNetworkFactory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include "support/CChildProcess.h"
#include "support/LoopbackListener.h"
#include "support/StderrCapture.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <vector>

namespace {

class SslTransport : public ::testing::Test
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

    // openssl s_server with the named certificate, echoing each line
    // reversed.
    // More server options may follow (protocol versions, ciphers).
    bool StartServer(const char* name, bool ipv6 = false, const std::vector<std::string>& options = {})
    {
        auto argvFor = [&](int port) {
            std::string accept = ipv6 ? "[::1]:" + std::to_string(port) : "127.0.0.1:" + std::to_string(port);
            std::vector<std::string> argv = {CTestCertificates::OpenSslProgram(),
                                             "s_server",
                                             "-accept",
                                             accept,
                                             "-cert",
                                             m_pCertificates->Path((std::string(name) + ".pem").c_str()),
                                             "-key",
                                             m_pCertificates->Path((std::string(name) + ".key").c_str()),
                                             "-rev",
                                             "-quiet"};
            argv.insert(argv.end(), options.begin(), options.end());
            return argv;
        };
        bool started = m_server.StartOnFreePort(argvFor, &m_nPort, ipv6);
        EXPECT_TRUE(started) << m_server.GetError();
        return started;
    }

    // Connects through the library's chain, as the connecter manager does.
    CChannel* ConnectTo(const std::string& location)
    {
        CServiceName name(location.c_str());
        return CNetworkFactory::GetHead()->Connect(&name);
    }

    // Reads from the channel until the bytes have arrived, the channel has
    // failed or 5 s have passed.
    static std::string ReadUntil(CChannel* channel, size_t bytes, bool* failed = nullptr)
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[256];
        while (got.size() < bytes && std::chrono::steady_clock::now() < deadline) {
            struct pollfd pfd = {channel->GetId(), POLLIN, 0};
            if (!channel->HasBufferedInput())
                poll(&pfd, 1, 50);
            int n = channel->Read(static_cast<int>(std::min(sizeof(buffer), bytes - got.size())), buffer);
            if (n < 0) {
                if (failed != nullptr)
                    *failed = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    const CTestCertificates* m_pCertificates = nullptr;
    kqtest::CChildProcess m_server;
    int m_nPort = 0;
};

// A handshake and an exchange, by address, by host name and over IPv6.
struct THandshake
{
    const char* name;
    const char* prefix; // the location up to the port
    bool ipv6;
};

void PrintTo(const THandshake& c, std::ostream* os)
{
    *os << c.name;
}

class SslHandshake : public SslTransport, public ::testing::WithParamInterface<THandshake>
{
};

TEST_P(SslHandshake, Exchange)
{
    if (GetParam().ipv6 && !kqtest::LoopbackIPv6Available())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_TRUE(StartServer("good", GetParam().ipv6));
    std::unique_ptr<CChannel> channel(ConnectTo(GetParam().prefix + std::to_string(m_nPort)));
    ASSERT_NE(nullptr, channel);
    EXPECT_NE(nullptr, dynamic_cast<CSslChannel*>(channel.get()));
    EXPECT_EQ(CHANNEL_TYPE_STREAM, channel->GetType());
    EXPECT_EQ(6, channel->Write(6, "hello\n"));
    EXPECT_EQ("olleh\n", ReadUntil(channel.get(), 6));
    channel->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Fronts, SslHandshake,
                         ::testing::Values(THandshake{"address", "ssl://127.0.0.1:", false},
                                           THandshake{"host_name", "ssl://localhost:", false},
                                           THandshake{"ipv6", "ssl6://::1:", true}),
                         [](const ::testing::TestParamInfo<THandshake>& info) { return info.param.name; });

// A certificate of a CA nobody trusts, and certificates that name another
// host: the handshake fails, no channel is made, and one line says which
// address failed and the verification's reason.
struct TRefusal
{
    const char* name;
    const char* certificate;
    const char* host;
    long verifyError;
};

void PrintTo(const TRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class SslRefusal : public SslTransport, public ::testing::WithParamInterface<TRefusal>
{
};

TEST_P(SslRefusal, NoChannelAndTheReason)
{
    ASSERT_TRUE(StartServer(GetParam().certificate));
    std::string location = std::string("ssl://") + GetParam().host + ":" + std::to_string(m_nPort);
    kqtest::CStderrCapture capture;
    std::unique_ptr<CChannel> channel(ConnectTo(location));
    EXPECT_EQ(nullptr, channel);
    EXPECT_EQ("TLS handshake failed with " + location +
                  ": certificate refused: " + X509_verify_cert_error_string(GetParam().verifyError) + "\n",
              capture.Text());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, SslRefusal,
    ::testing::Values(TRefusal{"untrusted_ca", "rogue", "127.0.0.1", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
                      TRefusal{"untrusted_ca_by_name", "rogue", "localhost",
                               X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
                      TRefusal{"wrong_address", "wrongname", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
                      TRefusal{"wrong_host_name", "ipv4only", "localhost", X509_V_ERR_HOSTNAME_MISMATCH}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return info.param.name; });

// TLS 1.2 is the lowest version the library speaks. Each server offers one
// version only; the old ones with RSA key exchange, which needs no
// signature, so that nothing but the version floor stands in the way: a
// client without the floor does handshake with them.
struct TVersion
{
    const char* name;
    const char* option;
    int version;
    bool accepted;
};

void PrintTo(const TVersion& c, std::ostream* os)
{
    *os << c.name;
}

class SslVersionFloor : public SslTransport, public ::testing::WithParamInterface<TVersion>
{
protected:
    // The version a plain client (no floor, no verification) agrees on
    // with the server; 0 when none.
    int HandshakeWithoutFloor()
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL* connection = context != nullptr ? SSL_new(context) : nullptr;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_storage address;
        socklen_t length = kqtest::LoopbackAddress(false, m_nPort, &address);
        int version = 0;
        if (connection != nullptr && connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0 &&
            SSL_set_fd(connection, fd) == 1 && SSL_connect(connection) == 1)
            version = SSL_version(connection);
        if (connection != nullptr)
            SSL_free(connection);
        if (context != nullptr)
            SSL_CTX_free(context);
        close(fd);
        return version;
    }
};

TEST_P(SslVersionFloor, OnlyTls12AndLaterAreAccepted)
{
    std::vector<std::string> options = {GetParam().option};
    if (!GetParam().accepted)
        options.insert(options.end(), {"-cipher", "AES128-SHA:@SECLEVEL=0"});
    ASSERT_TRUE(StartServer("rsa", false, options));
    ASSERT_EQ(GetParam().version, HandshakeWithoutFloor()) << "the server does not offer the version";

    std::string location = "ssl://127.0.0.1:" + std::to_string(m_nPort);
    kqtest::CStderrCapture capture;
    std::unique_ptr<CChannel> channel(ConnectTo(location));
    if (GetParam().accepted) {
        ASSERT_NE(nullptr, channel) << capture.Text();
        EXPECT_EQ(6, channel->Write(6, "hello\n"));
        EXPECT_EQ("olleh\n", ReadUntil(channel.get(), 6));
        channel->Disconnect();
        EXPECT_EQ("", capture.Text());
    } else {
        EXPECT_EQ(nullptr, channel);
        // The server's alert, or the client's own refusal of the version.
        std::string said = capture.Text();
        EXPECT_EQ(0u, said.find("TLS handshake failed with " + location + ": ")) << said;
        EXPECT_NE(std::string::npos,
                  std::min(said.find(": tlsv1 alert protocol version (TLS 1.2 or later is required)\n"),
                           said.find(": unsupported protocol (TLS 1.2 or later is required)\n")))
            << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, SslVersionFloor,
                         ::testing::Values(TVersion{"tls1_0", "-tls1", TLS1_VERSION, false},
                                           TVersion{"tls1_1", "-tls1_1", TLS1_1_VERSION, false},
                                           TVersion{"tls1_2", "-tls1_2", TLS1_2_VERSION, true},
                                           TVersion{"tls1_3", "-tls1_3", TLS1_3_VERSION, true}),
                         [](const ::testing::TestParamInfo<TVersion>& info) { return info.param.name; });

// A server that takes the connection and never answers the handshake: the
// attempt is given up after its waits and the socket is closed.
TEST_F(SslTransport, StalledHandshakeIsGivenUp)
{
    kqtest::CLoopbackListener stalled(kqtest::CLoopbackListener::LISTENING);
    CServiceName name(stalled.Address());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(stalled.Port()));
    ASSERT_EQ(0, connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    CServiceName sslName(("ssl://127.0.0.1:" + std::to_string(stalled.Port())).c_str());
    CSslClient client(g_SslNetworkFactory.GetContext(), 40, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, client.AttachSocket(&sslName, fd));
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(spent.count(), 100);     // three waits at least
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)); // closed by the client
}

// Bytes the TLS connection has decrypted but not handed out do not make
// the socket readable: the channel protocol asks to be served every step
// (negative read id) until they are read.
TEST_F(SslTransport, DecryptedBytesWaitingAreServedEveryStep)
{
    ASSERT_TRUE(StartServer("good"));
    CChannel* channel = ConnectTo("ssl://127.0.0.1:" + std::to_string(m_nPort));
    ASSERT_NE(nullptr, channel);
    CSelectReactor reactor;
    // The session owns the channel from here.
    std::unique_ptr<CSession> session(new CSession(&reactor, channel, 4096));
    EXPECT_EQ(6, channel->Write(6, "hello\n"));
    EXPECT_EQ("o", ReadUntil(channel, 1));
    EXPECT_TRUE(channel->HasBufferedInput());
    int readId = 0;
    int writeId = 0;
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(-channel->GetId(), readId);
    EXPECT_EQ("lleh\n", ReadUntil(channel, 5));
    EXPECT_FALSE(channel->HasBufferedInput());
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(channel->GetId(), readId);
    channel->Disconnect();
}

// The server goes away: the next read reports the failure.
TEST_F(SslTransport, ServerGoneMakesReadFail)
{
    ASSERT_TRUE(StartServer("good"));
    std::unique_ptr<CChannel> channel(ConnectTo("ssl://127.0.0.1:" + std::to_string(m_nPort)));
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(3, channel->Write(3, "ab\n"));
    EXPECT_EQ("ba\n", ReadUntil(channel.get(), 3));
    m_server.Stop();
    bool failed = false;
    EXPECT_EQ("", ReadUntil(channel.get(), 1, &failed));
    EXPECT_TRUE(failed);
    channel->Disconnect();
}

// Without a context (TLS could not be set up) every handshake fails.
TEST_F(SslTransport, NoContextNoChannel)
{
    kqtest::CLoopbackListener listener(kqtest::CLoopbackListener::LISTENING);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    CServiceName name(("ssl://127.0.0.1:" + std::to_string(listener.Port())).c_str());
    CSslClient client(nullptr);
    EXPECT_EQ(nullptr, client.AttachSocket(&name, fd));
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

TEST(SslFactory, ServesSslSchemes)
{
    for (const char* location : {"ssl://127.0.0.1:1", "ssl6://::1:1", "sslx://127.0.0.1:1"}) {
        CServiceName name(location);
        std::unique_ptr<CClientBase> client(g_SslNetworkFactory.CreateClient(&name));
        EXPECT_NE(nullptr, dynamic_cast<CSslClient*>(client.get())) << location;
    }
    EXPECT_TRUE(CNetworkFactory::GetHead()->ServesScheme("ssl"));
    EXPECT_TRUE(CNetworkFactory::GetHead()->ServesScheme("ssl6"));
    EXPECT_FALSE(CNetworkFactory::GetHead()->ServesScheme("udp"));
}

// The context is built on first use, from whichever thread comes first:
// threads that ask at the same moment all get the one context.
TEST(SslFactory, ConcurrentFirstUsesShareOneContext)
{
    std::vector<SSL_CTX*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = g_SslNetworkFactory.GetContext(); });
    for (std::thread& t : threads)
        t.join();
    ASSERT_NE(nullptr, seen[0]);
    for (SSL_CTX* context : seen)
        EXPECT_EQ(seen[0], context);
}

// The trader library's chain from the head: SOCKS, TLS, TCP, terminal (the
// peer-to-peer UDP transport, when built, stands in front).
TEST(SslFactory, ChainOrder)
{
    CNetworkFactory* f = CNetworkFactory::GetHead();
    while (f != nullptr && f != &g_SslNetworkFactory && f->GetNext() != &g_SslNetworkFactory)
        f = f->GetNext();
    ASSERT_NE(nullptr, f);
    CNetworkFactory* ssl = f == &g_SslNetworkFactory ? f : f->GetNext();
    EXPECT_EQ(static_cast<CNetworkFactory*>(&g_TcpNetworkFactory), ssl->GetNext());
}

} // namespace
