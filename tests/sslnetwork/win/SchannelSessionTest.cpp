// The SChannel TLS client against openssl s_server on the loopback (Windows
// test build under Wine). The servers are Linux processes started by the
// test script with certificates it made (tools/windows/check-crypto.sh);
// their ports and the test CA come in the environment:
//   KQ_TLS_CA             the test CA (PEM), added to this prefix's
//                         CurrentUser Root store
//   KQ_TLS_PORT_GOOD      TLS 1.2 only, names 127.0.0.1, ::1 and localhost
//   KQ_TLS_PORT_ROGUE     names 127.0.0.1 and localhost, another CA
//   KQ_TLS_PORT_WRONG     names front.example and 127.0.0.2
//   KQ_TLS_PORT_OLD       TLS 1.1 only
//   KQ_TLS_PORT_RENEGOTIATE  TLS 1.2 only, driven from its console by the
//                         script for one connection: it asks for a
//                         renegotiation, sends "renegotiated\n" once that
//                         ended, then "heard you\n" once it got the line
//                         "still here"
// The others reverse every line they get ("-rev").

#include "sslnetwork/win/CSchannelSession.h"
#include "support/UnderWine.h"

#include <ws2tcpip.h>
#include <windows.h>
#include <schannel.h>
#include <wincrypt.h>

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {
int Port(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
}

// A connected non-blocking socket to 127.0.0.1:port.
SOCKET ConnectTo(int port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return s;
}

// The complete TLS records the socket holds, not yet read.
int CompleteRecords(SOCKET s)
{
    char peek[4096];
    const int n = recv(s, peek, sizeof(peek), MSG_PEEK);
    int count = 0;
    int at = 0;
    while (n > 0 && at + 5 <= n) {
        const int length = static_cast<unsigned char>(peek[at + 3]) << 8 | static_cast<unsigned char>(peek[at + 4]);
        if (at + 5 + length > n)
            break;
        at += 5 + length;
        ++count;
    }
    return count;
}

bool TrustCa(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    BYTE der[8192];
    DWORD size = sizeof(der);
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der, &size, nullptr, nullptr)) {
        error = "the CA does not decode";
        return false;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    if (store == nullptr) {
        error = "no CurrentUser Root store";
        return false;
    }
    const BOOL added =
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    if (!added)
        error = "the CA is not taken by the store";
    return added != FALSE;
}

class SchannelSessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        const char* ca = std::getenv("KQ_TLS_CA");
        s_ready = ca != nullptr && TrustCa(ca, s_error);
        if (ca == nullptr)
            s_error = "no test servers (run through tools/windows/check-crypto.sh)";
    }
    static void TearDownTestSuite() { WSACleanup(); }

    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << s_error;
    }

    void TearDown() override
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }

    // The handshake with the server on port as the front named host.
    bool Handshake(CSchannelSession& session, int port, const std::string& host, std::string& cause, int maxWaits = 30)
    {
        m_socket = ConnectTo(port);
        EXPECT_NE(m_socket, INVALID_SOCKET) << "port " << port;
        return m_socket != INVALID_SOCKET && session.Handshake(m_socket, host, 1000, maxWaits, cause);
    }

    // Reads until length bytes came, waiting for the socket between reads.
    std::string ReadUntil(CSchannelSession& session, size_t length)
    {
        std::string got;
        for (int wait = 0; wait < 30 && got.size() < length; ++wait) {
            char buffer[256];
            int n = session.Read(buffer, sizeof(buffer));
            while (n > 0) {
                got.append(buffer, static_cast<size_t>(n));
                n = session.Read(buffer, sizeof(buffer));
            }
            if (n < 0 || got.size() >= length)
                break;
            fd_set set;
            FD_ZERO(&set);
            FD_SET(m_socket, &set);
            timeval timeout = {1, 0};
            select(0, &set, nullptr, nullptr, &timeout);
        }
        return got;
    }

    SOCKET m_socket = INVALID_SOCKET;
    static bool s_ready;
    static std::string s_error;
};

bool SchannelSessionTest::s_ready = false;
std::string SchannelSessionTest::s_error;
} // namespace

TEST_F(SchannelSessionTest, Tls12HandshakeAndDataByAddressAndByName)
{
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        CSchannelSession session;
        std::string cause;
        ASSERT_TRUE(Handshake(session, Port("KQ_TLS_PORT_GOOD"), host, cause)) << cause;
        EXPECT_NE(session.Protocol() & SP_PROT_TLS1_2, 0u);
        EXPECT_EQ(session.Write("hello\n", 6), 6);
        EXPECT_EQ(ReadUntil(session, 6), "olleh\n");
        // A write larger than one record goes out in pieces.
        std::string line(40000, 'a');
        line.back() = '\n';
        line[0] = 'z';
        size_t sent = 0;
        for (int tries = 0; tries < 1000 && sent < line.size(); ++tries) {
            const int n = session.Write(line.data() + sent, static_cast<int>(line.size() - sent));
            ASSERT_GE(n, 0);
            sent += static_cast<size_t>(n);
        }
        ASSERT_EQ(sent, line.size());
        // The server reverses what it read in pieces: every byte comes back,
        // with a line break after each piece.
        const std::string back = ReadUntil(session, line.size() + 2);
        EXPECT_EQ(std::count(back.begin(), back.end(), 'a'), 39998);
        EXPECT_EQ(std::count(back.begin(), back.end(), 'z'), 1);
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
}

TEST_F(SchannelSessionTest, RefusedCertificatesSayWhy)
{
    struct Case
    {
        const char* name;
        const char* port;
        const char* host;
        const char* cause;
    };
    const Case cases[] = {
        {"untrusted CA", "KQ_TLS_PORT_ROGUE", "127.0.0.1",
         "certificate refused: unable to get local issuer certificate"},
        {"untrusted CA by name", "KQ_TLS_PORT_ROGUE", "localhost",
         "certificate refused: unable to get local issuer certificate"},
        {"wrong address", "KQ_TLS_PORT_WRONG", "127.0.0.1", "certificate refused: IP address mismatch"},
        {"wrong host name", "KQ_TLS_PORT_WRONG", "localhost", "certificate refused: hostname mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSchannelSession session;
        std::string cause;
        EXPECT_FALSE(Handshake(session, Port(c.port), c.host, cause));
        EXPECT_EQ(cause, c.cause);
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
}

// The server's closure notice (the server sends it on a "CLOSE" line) ends
// the connection after the data that came before it: reads give that data,
// then -1, never a wait without end.
TEST_F(SchannelSessionTest, ClosureNoticeEndsTheConnectionAfterItsData)
{
    CSchannelSession session;
    std::string cause;
    ASSERT_TRUE(Handshake(session, Port("KQ_TLS_PORT_GOOD"), "127.0.0.1", cause)) << cause;
    ASSERT_EQ(session.Write("hello\n", 6), 6);
    EXPECT_EQ(ReadUntil(session, 6), "olleh\n");
    // The server reads "CLOSE" only as a line of its own.
    ASSERT_EQ(session.Write("CLOSE\n", 6), 6);
    int n = 0;
    for (int wait = 0; wait < 30; ++wait) {
        char buffer[64];
        n = session.Read(buffer, sizeof(buffer));
        if (n < 0)
            break;
        EXPECT_EQ(n, 0) << "data after the closure notice";
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_socket, &set);
        timeval timeout = {1, 0};
        select(0, &set, nullptr, nullptr, &timeout);
    }
    EXPECT_EQ(n, -1);
    // Writing after the end is refused.
    EXPECT_EQ(session.Write("more\n", 5), -1);
}

// The server sends a line and asks for a renegotiation; both wait in the
// socket for one read. The line is read first. Where SChannel renegotiates,
// the new handshake runs within the reads, over its round trips, the data
// sent after it arrives, and the connection carries data both ways. Wine's
// SChannel can not start the new handshake (its handshake call wants a
// record of the server before it writes the client hello, and the server
// waits for that hello): the connection then ends at once, with the cause.
TEST_F(SchannelSessionTest, ARenegotiationAskedByTheServer)
{
    CSchannelSession session;
    std::string cause;
    ASSERT_TRUE(Handshake(session, Port("KQ_TLS_PORT_RENEGOTIATE"), "127.0.0.1", cause)) << cause;
    ASSERT_TRUE(kqtest::WaitUntil([this] { return CompleteRecords(m_socket) >= 2; }));
    char buffer[64];
    const int n = session.Read(buffer, sizeof(buffer));
    ASSERT_GT(n, 0) << session.EndCause();
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "before\n");
    if (kqtest::UnderWine()) {
        EXPECT_EQ(session.Read(buffer, sizeof(buffer)), -1);
        EXPECT_EQ(session.EndCause(),
                  "the server asked for a renegotiation, which this system's TLS can not start "
                  "(handshake call: 0x80090318)");
        EXPECT_EQ(session.Write("still here\n", 11), -1);
        return;
    }
    // Sent only once the server saw the renegotiation end.
    EXPECT_EQ(ReadUntil(session, 13), "renegotiated\n") << session.EndCause();
    ASSERT_EQ(session.Write("still here\n", 11), 11);
    EXPECT_EQ(ReadUntil(session, 10), "heard you\n") << session.EndCause();
    EXPECT_EQ(session.EndCause(), "");
}

TEST_F(SchannelSessionTest, AFrontBelowTls12IsRefused)
{
    CSchannelSession session;
    std::string cause;
    EXPECT_FALSE(Handshake(session, Port("KQ_TLS_PORT_OLD"), "127.0.0.1", cause));
    EXPECT_EQ(cause, "unsupported protocol (TLS 1.2 or later is required)");
}

TEST_F(SchannelSessionTest, ASilentFrontUsesUpTheWaits)
{
    // A listener of our own that never answers the handshake.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    CSchannelSession session;
    std::string cause;
    m_socket = ConnectTo(ntohs(address.sin_port));
    ASSERT_NE(m_socket, INVALID_SOCKET);
    EXPECT_FALSE(session.Handshake(m_socket, "localhost", 20, 3, cause));
    EXPECT_EQ(cause, "no handshake after 3 waits of 20 ms");
    closesocket(listener);
}
