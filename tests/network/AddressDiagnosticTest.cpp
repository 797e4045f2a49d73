// What the library says about an address that does not connect: one line
// on standard error with the address (without its proxy's user or password) and the
// cause, and for a malformed address the form expected.

#include "event/CSelectReactor.h"
#include "network/CAPIConnecterManager.h"
#include "channelprotocol/CAPISessionFactory.h"
#include "network/CChannel.h"
#include "network/CServiceName.h"
#include "network/TFrontEntry.h"
#include "support/LoopbackListener.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include "platform/SocketApi.h"

#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

using kqtest::CLoopbackListener;

namespace {

struct TMaskCase
{
    const char* location;
    const char* printable;
};

void PrintTo(const TMaskCase& c, std::ostream* os)
{
    *os << '"' << c.location << '"';
}

const TMaskCase kMaskCases[] = {
    {"tcp://10.0.0.1:17001", "tcp://10.0.0.1:17001"},
    // The user part written as URLs write it, right behind "://": the
    // front does not read, nothing behind the scheme is printed.
    {"socks5://user:S3cretPw@proxy.example:1080/", "socks5://"},
    {"socks5://user:S3cretPw@proxy.example:1080/10.0.0.1:17001", "socks5://"},
    {"socks4://user:S3cretPw@10.0.0.2:1080/10.0.0.1:17001", "socks4://"},
    {"tcp://user:S3cretPw@10.0.0.1:17001/", "tcp://"},
    {"tcp6://user:S3cretPw@::1:17001", "tcp6://"},
    {"ssl://user:S3cretPw@front.example:443", "ssl://"},
    {"tcp://alice:s3cret@10.0.0.2:1", "tcp://"},
    // ... with an at sign, a ':' or a '/' in the password.
    {"socks5://user:p@ss@proxy.example:1080/", "socks5://"},
    {"socks5://user:pa/ss@proxy.example:1080/10.0.0.1:17001", "socks5://"},
    {"tcp://user:pa:ss@10.0.0.1:17001/", "tcp://"},
    // A password of digits and a '/' makes "user:2024" read as a front's
    // host and port: nothing can tell the two apart.
    {"socks5://user:2024/Zq8b@PROXY:1080", "socks5://user:2024/***@PROXY:1080"},
    {"socks5://user:2024/Zq8b@PROXY:1080/10.0.0.1:17001", "socks5://user:2024/"},
    {"tcp://user:17001/Zq8c@10.0.0.1:17001/", "tcp://user:17001/"},
    {"socks5://user:2024/x:y@10.0.0.2:1080", "socks5://user:2024/***@10.0.0.2:1080"},
    {"socks5://user:-1/Zq8b@10.0.0.2:1080", "socks5://"},
    {"user:2024/Zq8b@10.0.0.2:1080", "***"},
    // The user part behind the front's "host:port/" of an address that
    // passes: the front, a mark, the proxy's host and port.
    {"socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice:p@ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/al@ice:p@ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice:p/ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice:pa:ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/:@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://user:S3cretPw@10.0.0.1:17001/alice:s3cret@10.0.0.2:1080", "socks5://"},
    // ... of one that does not pass: nothing behind the front.
    {"socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080x", "socks5://10.0.0.1:17001/"},
    {"socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080/", "socks5://10.0.0.1:17001/"},
    {"socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080/x:y", "socks5://10.0.0.1:17001/"},
    {"socks4://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080", "socks4://10.0.0.1:17001/"},
    {"socks4a://10.0.0.1:17001/alice@10.0.0.2:1080", "socks4a://10.0.0.1:17001/***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice:s3cret@010.0.0.2:1080", "socks5://10.0.0.1:17001/"},
    {"socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2", "socks5://10.0.0.1:17001/"},
    {"socks6://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080", "socks6://10.0.0.1:17001/"},
    // A front without a port, or an empty one, does not read.
    {"socks5://front/alice:s3cret@10.0.0.2:1080", "socks5://"},
    {"socks5://front:/alice:s3cret@10.0.0.2:1080", "socks5://"},
    {"socks5://front:0/alice:s3cret@10.0.0.2:1080", "socks5://"},
    // A user name alone is no more printed than a password.
    {"tcp://alice@10.0.0.2:1", "tcp://"},
    {"tcp://user@10.0.0.1:17001/", "tcp://"},
    {"tcp6://user@front.example:17001", "tcp6://"},
    {"socks5://front/alice@10.0.0.2:1080", "socks5://"},
    {"tcp://user:@10.0.0.1:17001/", "tcp://"},
    // A text without "://" that holds an '@' or a '/': a mark in place of
    // it all, what is before its first ':' being maybe a user name...
    {"alice:s3cret@10.0.0.2", "***"},
    {"alice:/s3cret@10.0.0.2:1080", "***"},
    {"alice:s3cret@host://x", "***"},
    {"front/user:pa://ss@10.0.0.2:1080", "***"},
    // ... but where a front scheme lost a '/' of its "://", or both: as
    // the text with its "://" prints, the scheme as written, where the
    // front reads as one; the scheme alone where it does not, since what
    // follows may be a user part behind a front's '/'.
    {"socks5:/10.0.0.1:1/alice:s3cret@10.0.0.2:1080", "socks5:/10.0.0.1:1/***@10.0.0.2:1080"},
    {"socks5:10.0.0.1:1/alice:s3cret@10.0.0.2:1080", "socks5:10.0.0.1:1/***@10.0.0.2:1080"},
    {"socks4:/10.0.0.1:1/alice:s3cret@10.0.0.2:1080", "socks4:/10.0.0.1:1/"},
    {"Socks5:/user:S3cretPw@proxy.example:1080/", "Socks5:/"},
    {"tcp:/alice:s3cret@10.0.0.2:1", "tcp:/"},
    {"tcp6:/UsErQ7x@localhost:17001", "tcp6:/"},
    {"tcp:/127.0.0.1:17001", "tcp:/127.0.0.1:17001"},
    {"tcp:/127.0.0.1:17001/x", "tcp:/127.0.0.1:17001/"},
    {"tcp:127.0.0.1:17001/x", "tcp:127.0.0.1:17001/"},
    {"ssl:/front.example:443/", "ssl:/front.example:443/"},
    {"tcp6:/::1:17001", "tcp6:/::1:17001"},
    {"TCP:/127.0.0.1:1", "TCP:/127.0.0.1:1"},
    {"tcp:/127.0.0.1:0", "tcp:/"},
    {"tcp:/alice:s3cret", "tcp:/"},
    {"socks5:/alice:s3cret", "socks5:/"},
    // Nor with a scheme that does not read as one.
    {"al@ice://10.0.0.1:17001/pw@10.0.0.2:1080", "***"},
    {"al ice://10.0.0.1:17001/x", "***"},
    {"socks5://10.0.0.1:17001/user:pa://ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/***@10.0.0.2:1080"},
    // No at sign: a "user:password" behind the front's "host:port/" that
    // lost its '@' either does not pass (nothing behind the front)...
    {"socks5://127.0.0.1:1/user:SECRETpw", "socks5://127.0.0.1:1/"},
    {"socks5://10.0.0.1:17001/user:pa:ss/x", "socks5://10.0.0.1:17001/"},
    {"socks5://10.0.0.1:17001/us/er:pw", "socks5://10.0.0.1:17001/"},
    {"socks5://front/alice:s3cret", "socks5://"},
    {"10.0.0.1:1/alice:s3cret", "***"},
    {"socks5:/10.0.0.1:1/alice:s3cret", "socks5:/10.0.0.1:1/"},
    {"10.0.0.1:/alice:2024/x", "***"},
    {"tcp://10.0.0.1:17001/user:pw", "tcp://10.0.0.1:17001/"},
    {"socks5://10.0.0.1:17001/user", "socks5://10.0.0.1:17001/"},
    {"socks5://10.0.0.1:17001/user:", "socks5://10.0.0.1:17001/"},
    // ... or reads as a proxy's "host:port", which nothing tells apart.
    {"socks5://10.0.0.1:17001/10.0.0.2:1080", "socks5://10.0.0.1:17001/10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice:1080", "socks5://10.0.0.1:17001/alice:1080"},
    // A socks scheme without a proxy: the front alone, or nothing.
    {"socks5://10.0.0.1:17001", "socks5://10.0.0.1:17001"},
    {"socks5://alice:PWSECRETxy", "socks5://"},
    // Nothing to hide: as it is.
    {"tcp://10.0.0.1:17001/", "tcp://10.0.0.1:17001/"},
    {"tcp6://::1:17001", "tcp6://::1:17001"},
    {"tcp://127.0.0.1:0", "tcp://127.0.0.1:0"},
    {"TCP://127.0.0.1:1", "TCP://127.0.0.1:1"},
    {"frontaddress", "frontaddress"},
    {"", ""},
};

class PrintableLocation : public ::testing::TestWithParam<TMaskCase>
{
};

TEST_P(PrintableLocation, MasksThePassword)
{
    EXPECT_EQ(GetParam().printable, CServiceName::PrintableLocation(GetParam().location));
}

INSTANTIATE_TEST_SUITE_P(Table, PrintableLocation, ::testing::ValuesIn(kMaskCases));

// The resolver's own text for a name that does not resolve.
std::string ResolverText(const char* host, int family)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    int rc = getaddrinfo(host, family == AF_INET6 ? "1" : nullptr, &hints, &result);
    if (result != nullptr)
        freeaddrinfo(result);
    return rc == 0 ? "resolved" : gai_strerror(rc);
}

struct TRoundCase
{
    std::string location;
    std::string said; // all that the round writes on standard error
};

// One connect round over a single address that does not connect.
std::string RoundOver(const std::string& location)
{
    CSelectReactor reactor;
    CAPIConnecterManager manager(&reactor, nullptr, 100);
    manager.AddFront(new TFrontEntry(location.c_str()));
    int remaining = 1;
    kqtest::CStderrCapture capture;
    EXPECT_FALSE(manager.ConnectRound(&remaining, manager.GetFront(0)->serviceName.HasProxy()));
    return capture.Text();
}

TEST(ConnectRoundDiagnostics, EachFailureSaysWhatAndWhy)
{
    CLoopbackListener closed(CLoopbackListener::CLOSED);
    CLoopbackListener stalled(CLoopbackListener::STALLED);
    std::string down = "127.0.0.1:" + std::to_string(closed.Port());
    const std::string proxied = " (expected socks5://host:port/[user[:password]@]proxyhost:proxyport)\n";
    std::vector<TRoundCase> cases = {
        // The front is down.
        {"tcp://" + down, "Can not connect to tcp://" + down + ": Connection refused\n"},
        {"tcp://127.0.0.1:" + std::to_string(stalled.Port()),
         "Can not connect to tcp://127.0.0.1:" + std::to_string(stalled.Port()) + ": no connection within 100 ms\n"},
        // Wrong or missing port.
        {"tcp://127.0.0.1:99999",
         "Invalid port in tcp://127.0.0.1:99999: port 99999 is outside 1-65535 (expected tcp://host:port)\n"},
        {"tcp://127.0.0.1", "Invalid port in tcp://127.0.0.1: port 0 is outside 1-65535 (expected tcp://host:port)\n"},
        {"tcp6://::1:70000",
         "Invalid port in tcp6://::1:70000: port 70000 is outside 1-65535 (expected tcp6://address:port)\n"},
        // Unknown host (a name under .invalid never resolves).
        {"tcp://nohost.invalid:17001",
         "Can not find host by name in tcp://nohost.invalid:17001: " + ResolverText("nohost.invalid", AF_INET) + "\n"},
        {"tcp6://nohost.invalid:17001",
         "Failed getaddrinfo for tcp6://nohost.invalid:17001: " + ResolverText("nohost.invalid", AF_INET6) + "\n"},
        {"tcp://127.0.0.300:1",
         "Can not find host by name in tcp://127.0.0.300:1: '127.0.0.300' is neither a host name nor a dotted IPv4 "
         "address\n"},
        // A scheme no transport serves: named, and still tried.
        {"foo://" + down, "Unknown channel in CServiceName for foo://" + down +
                              ": no transport serves the scheme 'foo' (expected tcp://host:port or "
                              "socks5://host:port/[user[:password]@]proxyhost:proxyport)\nCan not connect to foo://" +
                              down + ": Connection refused\n"},
        {"foo://", "Unknown channel in CServiceName for foo://: no transport serves the scheme 'foo' (expected "
                   "tcp://host:port or socks5://host:port/[user[:password]@]proxyhost:proxyport)\nInvalid port in "
                   "foo://: port 0 is outside 1-65535 (expected tcp://host:port or "
                   "socks5://host:port/[user[:password]@]proxyhost:proxyport)\n"},
        // Through a proxy: the proxy is down; neither the user nor the
        // password shows, whatever '@' they hold.
        {"socks5://127.0.0.1:1/alice:s3cret@" + down,
         "Can not connect to socks5://127.0.0.1:1/***@" + down + ": Connection refused\n"},
        {"socks5://127.0.0.1:1/al@ice:s3c@ret@" + down,
         "Can not connect to socks5://127.0.0.1:1/***@" + down + ": Connection refused\n"},
        // A password of digits and a '/' reads as the front "user:2024"
        // with the proxy user "Zq8b": nothing tells the two apart.
        {"socks5://user:2024/Zq8b@" + down,
         "Can not connect to socks5://user:2024/***@" + down + ": Connection refused\n"},
        // Nor where the address writes it as URLs do.
        {"tcp://alice:s3cret@" + down + "/",
         "Invalid port in tcp://: port 0 is outside 1-65535 (expected tcp://host:port)\n"},
        // A password whose final '@' was lost leaves its tail in the proxy
        // host: the address does not pass, and the host is never quoted.
        {"socks5://127.0.0.1:1/alice:s3c@-" + down,
         "Can not find host by name in socks5://127.0.0.1:1/: the proxy host is neither a host name nor a dotted "
         "IPv4 address\n"},
    };
    for (const TRoundCase& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(c.said, RoundOver(c.location));
    }
}

// A front port the proxy cannot be asked for is refused before the proxy
// is even connected to (99999 would reach it as 34463, -1 as 65535).
TEST(ConnectRoundDiagnostics, ProxiedFrontPortOutsideTheRangeIsNotSent)
{
    CLoopbackListener proxy(CLoopbackListener::LISTENING);
    std::string tail = "/alice:s3cret@127.0.0.1:" + std::to_string(proxy.Port());
    for (const char* port : {"99999", "-1", "0", "65536"}) {
        SCOPED_TRACE(port);
        std::string location = std::string("socks5://127.0.0.1:") + port + tail;
        EXPECT_EQ(std::string("Invalid port in socks5://: port ") + port +
                      " is outside 1-65535 (expected socks5://host:port/[user[:password]@]proxyhost:proxyport)\n",
                  RoundOver(location));
    }
    EXPECT_FALSE(proxy.HasPending(0));
}

// A round whose socket to the front connects to itself: what a connect to
// a down front's port can end in when the kernel picks that very port as
// the local one.
class CSelfConnectingManager : public CAPIConnecterManager
{
public:
    // A round over failed sockets lasts its whole wait: keep it short
    // where nothing is to connect.
    CSelfConnectingManager(CReactor* reactor, CAPISessionFactory* factory, int selfFd)
        : CAPIConnecterManager(reactor, factory, selfFd >= 0 ? 100 : 5000), m_nSelfFd(selfFd)
    {
    }
    int OpenSocket(TFrontEntry* entry) override
    {
        return m_nSelfFd >= 0 ? m_nSelfFd : CAPIConnecterManager::OpenSocket(entry);
    }

private:
    int m_nSelfFd;
};

// Counts the channels a round hands over, and closes them.
class CHandOverCounter : public CAPISessionFactory
{
public:
    explicit CHandOverCounter(CReactor* reactor) : CAPISessionFactory(reactor, 1) {}
    CSession* CreateSession(CChannel*, int) override { return nullptr; }
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        if (eventId != EVENT_CHANNEL_CONNECTED)
            return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
        CChannel* channel = static_cast<CChannel*>(pParam);
        CloseSocket(channel->GetId());
        delete channel;
        handedOver++;
        return 0;
    }
    int handedOver = 0;
};

struct TSelfCase
{
    bool ipv6;
    std::string scheme; // "tcp", or a SOCKS front whose proxy is the port
};

TEST(ConnectRoundDiagnostics, SocketConnectedToItselfIsAFailedConnect)
{
    std::vector<TSelfCase> cases = {{false, "tcp"}, {true, "tcp6"}, {false, "socks5"}};
    for (const TSelfCase& c : cases) {
        SCOPED_TRACE(c.scheme);
        if (c.ipv6 && !kqtest::LoopbackIPv6Available())
            continue;
        int port = 0;
        int fd = kqtest::ConnectToItself(c.ipv6, &port);
        ASSERT_NE(-1, fd);
        std::string host = (c.ipv6 ? "::1:" : "127.0.0.1:") + std::to_string(port);
        bool proxied = c.scheme == "socks5";
        std::string location = proxied ? "socks5://127.0.0.1:1/" + host : c.scheme + "://" + host;

        CSelectReactor reactor;
        CHandOverCounter factory(&reactor);
        CSelfConnectingManager manager(&reactor, &factory, fd);
        manager.AddFront(new TFrontEntry(location.c_str()));
        int remaining = 1;
        kqtest::CStderrCapture capture;
        EXPECT_FALSE(manager.ConnectRound(&remaining, proxied));
        EXPECT_FALSE(kqtest::IsOpenSocket(fd)); // closed by the round
        EXPECT_EQ(0, factory.handedOver);
        EXPECT_EQ("Can not connect to " + location + ": connected to itself (no front listens on the port)\n",
                  capture.Text());
        EXPECT_EQ(nullptr, manager.FindConnectedFront());
    }
}

// The check leaves a connection to a listening front alone.
TEST(ConnectRoundDiagnostics, ConnectionToAListeningFrontIsHandedOver)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6);
        if (ipv6 && !kqtest::LoopbackIPv6Available())
            continue;
        CLoopbackListener front(CLoopbackListener::LISTENING, ipv6);
        CSelectReactor reactor;
        CHandOverCounter factory(&reactor);
        CSelfConnectingManager manager(&reactor, &factory, -1);
        manager.AddFront(new TFrontEntry(front.Address()));
        int remaining = 1;
        kqtest::CStderrCapture capture;
        EXPECT_TRUE(manager.ConnectRound(&remaining, false));
        EXPECT_EQ(1, factory.handedOver);
        EXPECT_EQ("", capture.Text());
    }
}

} // namespace
