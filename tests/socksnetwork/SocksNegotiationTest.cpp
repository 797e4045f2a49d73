// The negotiations against a scripted proxy on the other end of a socket
// pair: the proxy's answers are written in advance, and what the client
// sent is read afterwards, up to the end the client's side gives.

#include "network/CChannel.h"
#include "network/CServiceName.h"
#include "platform/SocketApi.h"
#include "socksnetwork/CSocksClient.h"
#include "socksnetwork/SocksNegotiation.h"
#include "support/LoopbackListener.h"
#include "support/SocketPair.h"
#include "support/StderrCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace {

// No more writing on the socket: the other end reads to its end.
void EndWriting(int fd)
{
#ifdef _WIN32
    shutdown(fd, SD_SEND);
#else
    shutdown(fd, SHUT_WR);
#endif
}

class ScriptedProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_TRUE(kqtest::StreamSocketPair(fds));
        m_client = fds[0];
        m_proxy = fds[1];
        ASSERT_TRUE(SocketSetNonBlocking(m_client));
        ASSERT_TRUE(SocketSetNonBlocking(m_proxy));
        SocksResetLast();
    }
    void TearDown() override
    {
        if (m_client >= 0)
            CloseSocket(m_client);
        CloseSocket(m_proxy);
    }
    void Answer(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), SocketSend(m_proxy, bytes.data(), bytes.size(), 0));
    }
    // Everything the client has sent: its writing side is ended (or the
    // socket closed by the client), and the proxy reads to that end. (Over
    // a TCP pair the bytes may still be on their way when the call returns.)
    std::string Sent()
    {
        if (m_client >= 0)
            EndWriting(m_client);
        std::string got;
        char buffer[4096];
        for (;;) {
            TSocketWait wait = {m_proxy, kSocketReadable, 0};
            if (SocketWait(&wait, 1, kqtest::kWaitCapMs) <= 0) {
                ADD_FAILURE() << "the client's end never came";
                break;
            }
            ssize_t n = SocketRecv(m_proxy, buffer, sizeof(buffer), 0);
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || !IsSocketRetry(SocketLastError()))
                break;
        }
        return got;
    }
    // Bytes of the proxy's answer the client left unread (they came with
    // the part it read: nothing is waited for).
    std::string Unread()
    {
        std::string got;
        char buffer[256];
        ssize_t n;
        while ((n = SocketRecv(m_client, buffer, sizeof(buffer), 0)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }

    int m_client = -1;
    int m_proxy = -1;
};

std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

std::string Connect5(const std::string& host, int port)
{
    return B({5, 1, 0, 3, static_cast<int>(host.size())}) + host + B({port >> 8, port & 0xFF});
}

const std::string kGranted5 = B({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});

TEST_F(ScriptedProxy, Socks5WithoutUserSendsThreeByteGreetingAndDomainName)
{
    Answer(B({5, 0}) + kGranted5);
    EXPECT_EQ(SOCKS_OK, Socks5Connect(m_client, "", "", "10.0.0.1", 17001, 1000));
    // A dotted address still goes as a name (type 3).
    EXPECT_EQ(B({5, 1, 0}) + Connect5("10.0.0.1", 17001), Sent());
}

TEST_F(ScriptedProxy, Socks5WithUserSendsFourByteGreetingAndCredentials)
{
    Answer(B({5, 2}) + B({1, 0}) + kGranted5);
    EXPECT_EQ(SOCKS_OK, Socks5Connect(m_client, "alice", "pw", "front.example", 80, 1000));
    EXPECT_EQ(B({5, 2, 0, 2}) + B({1, 5}) + "alice" + B({2}) + "pw" + Connect5("front.example", 80), Sent());
}

TEST_F(ScriptedProxy, Socks5MethodTwoWithoutUserSendsEmptyFields)
{
    Answer(B({5, 2}) + B({1, 0}) + kGranted5);
    EXPECT_EQ(SOCKS_OK, Socks5Connect(m_client, "", "", "h", 1, 1000));
    EXPECT_EQ(B({5, 1, 0}) + B({1, 0, 0}) + Connect5("h", 1), Sent());
}

TEST_F(ScriptedProxy, Socks5NameOf256BytesFailsBeforeSending)
{
    EXPECT_EQ(SOCKS_NAME_TOO_LONG, Socks5Connect(m_client, "", "", std::string(256, 'a').c_str(), 1, 1000));
    EXPECT_STREQ("SOCKS5 destination host name longer than 255 bytes.", SocksLastMessage());
    EXPECT_EQ("", Sent());
}

// The user name and password method carries a name of one byte at least: a
// password without a user name is refused before anything is sent, never
// dropped (the proxy would be offered no authentication).
TEST_F(ScriptedProxy, Socks5PasswordWithoutAUserNameFailsBeforeSending)
{
    Answer(B({5, 0}) + kGranted5);
    EXPECT_EQ(SOCKS_FAILED, Socks5Connect(m_client, "", "s3cret", "h", 1, 1000));
    EXPECT_STREQ("SOCKS5 password without a user name.", SocksLastMessage());
    EXPECT_EQ("", Sent());
}

// How much of the CONNECT reply is read, by its address type; the marker
// behind the reply stays unread.
struct TReplyCase
{
    const char* name;
    std::string reply;
};

void PrintTo(const TReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Socks5ReplyLength : public ScriptedProxy, public ::testing::WithParamInterface<TReplyCase>
{
};

TEST_P(Socks5ReplyLength, ReadsExactlyTheReply)
{
    Answer(B({5, 0}) + GetParam().reply + "MARK");
    EXPECT_EQ(SOCKS_OK, Socks5Connect(m_client, "", "", "h", 1, 1000));
    EXPECT_EQ("MARK", Unread());
}

INSTANTIATE_TEST_SUITE_P(Types, Socks5ReplyLength,
                         ::testing::Values(TReplyCase{"ipv4", kGranted5},
                                           TReplyCase{"name20",
                                                      B({5, 0, 0, 3, 20}) + std::string(20, 'n') + B({0, 80})},
                                           TReplyCase{"name3", B({5, 0, 0, 3, 3}) + "abc" + B({0, 80})},
                                           TReplyCase{"name0", B({5, 0, 0, 3, 0, 0, 80, 9, 9, 9})},
                                           TReplyCase{"ipv6", B({5, 0, 0, 4}) + std::string(16, '\1') + B({0, 80})},
                                           TReplyCase{"unknown_type", B({5, 0, 0, 9, 1, 2, 3, 4, 5, 6})}),
                         [](const ::testing::TestParamInfo<TReplyCase>& info) { return info.param.name; });

// Failures of the SOCKS5 negotiation, each with its result and message.
struct TFailCase
{
    const char* name;
    const char* user;
    std::string answer;
    int result;
    const char* message;
};

void PrintTo(const TFailCase& c, std::ostream* os)
{
    *os << c.name;
}

class Socks5Failure : public ScriptedProxy, public ::testing::WithParamInterface<TFailCase>
{
};

TEST_P(Socks5Failure, GivesResultAndMessage)
{
    Answer(GetParam().answer);
    EndWriting(m_proxy); // the proxy says nothing more
    // A password only with a user name, as the address allows.
    const char* password = GetParam().user[0] != '\0' ? "pw" : "";
    EXPECT_EQ(GetParam().result, Socks5Connect(m_client, GetParam().user, password, "h", 1, 2000));
    EXPECT_STREQ(GetParam().message, SocksLastMessage());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Socks5Failure,
    ::testing::Values(
        TFailCase{"closed_before_method", "", "", SOCKS_FAILED, "Unable to receive initial SOCKS5 response."},
        TFailCase{"bad_version", "", B({4, 0}), SOCKS_FAILED, "Received invalid version in initial SOCKS5 response."},
        TFailCase{"gssapi", "", B({5, 1}), SOCKS_FAILED, "SOCKS5 GSSAPI per-message authentication is not supported."},
        TFailCase{"none_acceptable_user", "u", B({5, 255}), SOCKS_FAILED, "No authentication method was acceptable."},
        TFailCase{"none_acceptable_no_user", "", B({5, 255}), SOCKS_FAILED,
                  "No authentication method was acceptable. (It is quite likely that the SOCKS5 server wanted a "
                  "username/password, since none was supplied to the server on this connection.)"},
        TFailCase{"undocumented", "", B({5, 7}), SOCKS_FAILED,
                  "Undocumented SOCKS5 mode attempted to be used by server."},
        TFailCase{"no_auth_reply", "u", B({5, 2}), SOCKS_FAILED, "Unable to receive SOCKS5 sub-negotiation response."},
        TFailCase{"user_rejected", "u", B({5, 2, 1, 1}), SOCKS_FAILED, "User was rejected by the SOCKS5 server (1 1)."},
        TFailCase{"short_connect_reply", "", B({5, 0, 5, 0, 0}), SOCKS_FAILED,
                  "Failed to receive SOCKS5 connect request ack."},
        TFailCase{"wrong_reply_version", "", B({5, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), SOCKS_FAILED,
                  "SOCKS5 reply has wrong version, version should be 5."},
        // The front asked for is named, not the reply's address fields.
        TFailCase{"refused", "", B({5, 0, 5, 5, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}), SOCKS_FAILED,
                  "Can't complete SOCKS5 connection to h:1. (5)"},
        TFailCase{"short_name_rest", "", B({5, 0, 5, 0, 0, 3, 20, 1, 2, 3, 4, 5}), SOCKS_FAILED,
                  "Failed to receive SOCKS5 connect request ack."}),
    [](const ::testing::TestParamInfo<TFailCase>& info) { return info.param.name; });

TEST_F(ScriptedProxy, Socks5SilentProxyTimesOut)
{
    EXPECT_EQ(SOCKS_READ_TIMEOUT, Socks5Connect(m_client, "", "", "h", 1, 100));
    EXPECT_STREQ("SOCKS5 read timeout", SocksLastMessage());
}

// A proxy that stops answering part of the way (its connection kept open):
// the wait of that step ends the negotiation, said as a time-out of what was
// awaited.
class Socks5Stall : public ScriptedProxy, public ::testing::WithParamInterface<TFailCase>
{
};

TEST_P(Socks5Stall, TimesOutAtTheStepItStallsIn)
{
    Answer(GetParam().answer);
    const char* password = GetParam().user[0] != '\0' ? "pw" : "";
    EXPECT_EQ(GetParam().result, Socks5Connect(m_client, GetParam().user, password, "h", 1, 100));
    EXPECT_STREQ(GetParam().message, SocksLastMessage());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Socks5Stall,
    ::testing::Values(TFailCase{"inside_method", "", B({5}), SOCKS_READ_TIMEOUT, "SOCKS5 read timeout"},
                      TFailCase{"before_auth_reply", "u", B({5, 2}), SOCKS_READ_TIMEOUT,
                                "SOCKS5 sub-negotiation response timed out"},
                      TFailCase{"before_connect_reply", "", B({5, 0}), SOCKS_READ_TIMEOUT,
                                "SOCKS5 connect request ack timed out"},
                      TFailCase{"inside_connect_reply", "", B({5, 0, 5, 0, 0}), SOCKS_READ_TIMEOUT,
                                "SOCKS5 connect request ack timed out"},
                      TFailCase{"inside_bound_name", "", B({5, 0, 5, 0, 0, 3, 20, 1, 2, 3, 4, 5}),
                                SOCKS_READ_TIMEOUT, "SOCKS5 connect request ack timed out"}),
    [](const ::testing::TestParamInfo<TFailCase>& info) { return info.param.name; });

TEST_F(ScriptedProxy, Socks4SendsResolvedAddressAndUserId)
{
    Answer(B({0, 90, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SOCKS_OK, Socks4Connect(m_client, "bob", "10.1.2.3", 0x1234, false, 1000));
    EXPECT_EQ(B({4, 1, 0x12, 0x34, 10, 1, 2, 3}) + "bob" + B({0}), Sent());
    EXPECT_STREQ("SOCKS4 request granted.\n", SocksLastMessage());
}

// A user id goes whole, up to 253 bytes; a longer one is refused before
// anything is sent, never cut (the proxy would be asked for another user).
TEST_F(ScriptedProxy, Socks4UserIdGoesWholeOrNotAtAll)
{
    Answer(B({0, 90, 0, 0, 0, 0, 0, 0}));
    const std::string id253(253, 'u');
    EXPECT_EQ(SOCKS_OK, Socks4Connect(m_client, id253.c_str(), "10.1.2.3", 1, true, 1000));
    EXPECT_EQ(SOCKS_FAILED, Socks4Connect(m_client, (id253 + "v").c_str(), "10.1.2.3", 1, true, 1000));
    EXPECT_STREQ("SOCKS4 user id longer than 253 bytes.", SocksLastMessage());
    EXPECT_EQ(B({4, 1, 0, 1, 0, 0, 0, 1}) + id253 + B({0}) + "10.1.2.3" + B({0}), Sent());
}

TEST_F(ScriptedProxy, Socks4aLongRequestGoesOutWhole)
{
    Answer(B({0, 90, 0, 0, 0, 0, 0, 0}));
    std::string user(200, 'u');
    std::string host(100, 'h');
    EXPECT_EQ(SOCKS_OK, Socks4Connect(m_client, user.c_str(), host.c_str(), 80, true, 1000));
    std::string sent = Sent();
    EXPECT_EQ(310u, sent.size());
    EXPECT_EQ(B({4, 1, 0, 80, 0, 0, 0, 1}) + user + B({0}) + host + B({0}), sent);
    EXPECT_STREQ("SOCKS4a request granted.\n", SocksLastMessage());
}

// A refusal names the front asked for and the code, not the reply's address
// fields (0.0.0.0:0 from most proxies, the proxy's own port from others).
TEST_F(ScriptedProxy, Socks4RefusalNamesTheFrontAskedForAndTheCode)
{
    Answer(B({0, 91, 0x1F, 0x90, 10, 0, 0, 1}));
    EXPECT_EQ(SOCKS_FAILED, Socks4Connect(m_client, "", "10.1.2.3", 1, false, 1000));
    EXPECT_STREQ("Can't complete SOCKS4 connection to 10.1.2.3:1. (91), request rejected or failed.",
                 SocksLastMessage());
    Answer(B({0, 92, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SOCKS_FAILED, Socks4Connect(m_client, "", "front.example", 17001, true, 1000));
    EXPECT_STREQ("Can't complete SOCKS4 connection to front.example:17001. (92), request rejected because SOCKS "
                 "server cannot connect to identd on the client.",
                 SocksLastMessage());
}

// A proxy that says nothing, or stops inside its reply: the wait ends the
// negotiation, said as a time-out.
TEST_F(ScriptedProxy, Socks4SilentProxyTimesOut)
{
    EXPECT_EQ(SOCKS_READ_TIMEOUT, Socks4Connect(m_client, "", "10.1.2.3", 1, false, 100));
    EXPECT_STREQ("SOCKS4 reply timed out", SocksLastMessage());
    Answer(B({0, 90, 0, 0}));
    EXPECT_EQ(SOCKS_READ_TIMEOUT, Socks4Connect(m_client, "", "front.example", 1, true, 100));
    EXPECT_STREQ("SOCKS4a reply timed out", SocksLastMessage());
}

TEST_F(ScriptedProxy, Socks4ReplyVersionOtherThanZeroFailsWithoutNewMessage)
{
    Answer(B({4, 90, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SOCKS_FAILED, Socks4Connect(m_client, "", "10.1.2.3", 1, false, 1000));
    EXPECT_STREQ("", SocksLastMessage());
}

TEST_F(ScriptedProxy, Socks4UnresolvableDestination)
{
    EXPECT_EQ(SOCKS_UNRESOLVED, Socks4Connect(m_client, "", "no-such-host.invalid", 1, false, 1000));
    EXPECT_EQ("", Sent());
}

// A destination port the two bytes of a request cannot carry is refused
// before anything is sent (99999 would ask for 34463, -1 for 65535).
TEST_F(ScriptedProxy, DestinationPortOutsideTheRangeSendsNothing)
{
    for (int port : {0, -1, 65536, 99999}) {
        SCOPED_TRACE(port);
        Answer(kGranted5.substr(0, 2));
        EXPECT_EQ(SOCKS_FAILED, Socks5Connect(m_client, "", "", "10.1.2.3", port, 1000));
        EXPECT_EQ("Destination port " + std::to_string(port) + " is outside 1-65535.", SocksLastMessage());
        EXPECT_EQ(SOCKS_FAILED, Socks4Connect(m_client, "", "10.1.2.3", port, true, 1000));
        EXPECT_EQ("", Sent());
        Unread();
    }
}

// Through the client, the refusal is said with the address, nothing of it
// printed behind the scheme where its front does not read, and the socket
// is closed.
TEST_F(ScriptedProxy, ClientRefusesADestinationPortOutsideTheRange)
{
    CServiceName name("socks5://10.0.0.1:99999/alice:s3cret@127.0.0.1:1080");
    CSocksClient client(1000);
    kqtest::CStderrCapture capture;
    EXPECT_EQ(nullptr, client.AttachSocket(&name, m_client));
    m_client = -1;
    EXPECT_EQ("", Sent());
    EXPECT_EQ("Proxy connect failed for socks5://: Destination port 99999 is outside 1-65535.\n", capture.Text());
}

// The proxy's refusal is said with the address: the front, and the proxy's
// host and port, never the user part. A URL's password of digits and a '/'
// ("2024/Zq8b") makes "user:2024" read as the front's host and port, which
// nothing tells apart: the user part behind it ("Zq8b") is not printed.
TEST_F(ScriptedProxy, ClientSaysTheRefusalWithThePasswordMasked)
{
    Answer(B({5, 255}));
    CServiceName name("socks5://user:2024/Zq8b@127.0.0.1:1080");
    ASSERT_STREQ("Zq8b", name.ProxyUser());
    CSocksClient client(1000);
    kqtest::CStderrCapture capture;
    EXPECT_EQ(nullptr, client.AttachSocket(&name, m_client));
    m_client = -1;
    const std::string said = capture.Text();
    EXPECT_EQ(0u, said.find("Proxy connect failed for socks5://user:2024/***@127.0.0.1:1080: ")) << said;
    EXPECT_EQ(std::string::npos, said.find("Zq8b")) << said;
}

// A SOCKS5 or SOCKS4 refusal names the front asked for, as the printed
// address shows it; a front the printed address does not show (read from
// what may be a user part) is "the front".
struct TRefusalCase
{
    const char* location;
    const char* said;
};

void PrintTo(const TRefusalCase& c, std::ostream* os)
{
    *os << '"' << c.location << '"';
}

class SocksRefusalSaid : public ScriptedProxy, public ::testing::WithParamInterface<TRefusalCase>
{
};

TEST_P(SocksRefusalSaid, NamesTheFrontAskedFor)
{
    // Refusals whose address fields hold 0.0.0.0:0.
    if (strncmp(GetParam().location, "socks5", 6) == 0)
        Answer(B({5, 0}) + B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
    else
        Answer(B({0, 91, 0, 0, 0, 0, 0, 0}));
    CServiceName name(GetParam().location);
    CSocksClient client(1000);
    kqtest::CStderrCapture capture;
    EXPECT_EQ(nullptr, client.AttachSocket(&name, m_client));
    m_client = -1;
    EXPECT_EQ(GetParam().said, capture.Text());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocksRefusalSaid,
    ::testing::Values(TRefusalCase{"socks5://10.0.0.1:17001/alice:s3cret@127.0.0.1:1080",
                                   "Proxy connect failed for socks5://10.0.0.1:17001/***@127.0.0.1:1080: Can't "
                                   "complete SOCKS5 connection to 10.0.0.1:17001. (5)\n"},
                      TRefusalCase{"socks5://front.example:17001/127.0.0.1:1080",
                                   "Proxy connect failed for socks5://front.example:17001/127.0.0.1:1080: Can't "
                                   "complete SOCKS5 connection to front.example:17001. (5)\n"},
                      TRefusalCase{"socks5://Zq@8b:17001/127.0.0.1:1080",
                                   "Proxy connect failed for socks5://: Can't complete SOCKS5 connection to the "
                                   "front. (5)\n"},
                      TRefusalCase{"socks4://10.0.0.1:17001/alice@127.0.0.1:1080",
                                   "Proxy connect failed for socks4://10.0.0.1:17001/***@127.0.0.1:1080: Can't "
                                   "complete SOCKS4 connection to 10.0.0.1:17001. (91), request rejected or "
                                   "failed.\n"},
                      TRefusalCase{"socks4a://front.example:17001/127.0.0.1:1080",
                                   "Proxy connect failed for socks4a://front.example:17001/127.0.0.1:1080: Can't "
                                   "complete SOCKS4 connection to front.example:17001. (91), request rejected or "
                                   "failed.\n"},
                      // A port written with a leading zero is the same
                      // port: the address shows the front.
                      TRefusalCase{"socks4://10.0.0.1:01/alice@127.0.0.1:1080",
                                   "Proxy connect failed for socks4://10.0.0.1:01/***@127.0.0.1:1080: Can't "
                                   "complete SOCKS4 connection to 10.0.0.1:1. (91), request rejected or failed.\n"},
                      TRefusalCase{"socks5://front.example:07001/127.0.0.1:1080",
                                   "Proxy connect failed for socks5://front.example:07001/127.0.0.1:1080: Can't "
                                   "complete SOCKS5 connection to front.example:7001. (5)\n"},
                      TRefusalCase{"socks4a://Zq@8b:17001/127.0.0.1:1080",
                                   "Proxy connect failed for socks4a://: Can't complete SOCKS4 connection to the "
                                   "front. (91), request rejected or failed.\n"}));

// The client closes the socket on failure and keeps the reason.
TEST_F(ScriptedProxy, ClientClosesTheSocketAndKeepsTheReason)
{
    Answer(B({5, 255}));
    CServiceName name("socks5://10.0.0.1:17001/127.0.0.1:1080");
    CSocksClient client(1000);
    EXPECT_EQ(nullptr, client.AttachSocket(&name, m_client));
    EXPECT_FALSE(kqtest::IsOpenSocket(m_client));
    m_client = -1;
    ASSERT_NE(nullptr, client.GetErrorText());
    EXPECT_EQ(std::string("Proxy connect failed, rtn=2, errno=0, msg=No authentication method was acceptable. (It is "
                          "quite likely that the SOCKS5 server wanted a username/password, since none was supplied "
                          "to the server on this connection.)\n"),
              client.GetErrorText());
}

TEST_F(ScriptedProxy, ClientWrapsTheSocketOnSuccess)
{
    Answer(B({0, 90, 0, 0, 0, 0, 0, 0}));
    CServiceName name("socks4://10.0.0.1:17001/127.0.0.1:1080");
    CSocksClient client(1000);
    std::unique_ptr<CChannel> channel(client.AttachSocket(&name, m_client));
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(m_client, channel->GetId());
    EXPECT_EQ(nullptr, client.GetErrorText());
    channel->Disconnect();
    m_client = -1;
}

TEST(SocksWaitReady, BothSocketsMissingIsAFailure)
{
    EXPECT_EQ(-1, SocksWaitReady(-1, -1, 0));
}

} // namespace
