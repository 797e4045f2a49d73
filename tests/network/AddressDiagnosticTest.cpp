// What the library says about an address that does not connect: one line
// on standard error with the address (its proxy password masked) and the
// cause, and for a malformed address the form expected.

#include "event/CSelectReactor.h"
#include "network/CAPIConnecterManager.h"
#include "network/CServiceName.h"
#include "network/TFrontEntry.h"
#include "support/LoopbackListener.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include "platform/SocketApi.h"
#include <string>
#include <vector>

using kqtest::CLoopbackListener;

namespace {

struct TMaskCase
{
    const char* location;
    const char* printable;
};

const TMaskCase kMaskCases[] = {
    {"tcp://10.0.0.1:17001", "tcp://10.0.0.1:17001"},
    {"socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080", "socks5://10.0.0.1:17001/alice:***@10.0.0.2:1080"},
    // An at sign or a '/' in the password: masked to the last at sign.
    {"socks5://10.0.0.1:17001/alice:p@ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/alice:***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice:p/ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/alice:***@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/alice:pa:ss@10.0.0.2:1080", "socks5://10.0.0.1:17001/alice:***@10.0.0.2:1080"},
    // No password: nothing to mask.
    {"socks5://10.0.0.1:17001/alice@10.0.0.2:1080", "socks5://10.0.0.1:17001/alice@10.0.0.2:1080"},
    {"socks5://10.0.0.1:17001/:@10.0.0.2:1080", "socks5://10.0.0.1:17001/:@10.0.0.2:1080"},
    // Malformed texts are masked as well.
    {"socks5:/10.0.0.1:1/alice:s3cret@10.0.0.2:1080", "socks5:/10.0.0.1:***@10.0.0.2:1080"},
    {"alice:s3cret@10.0.0.2", "alice:***@10.0.0.2"},
    {"tcp://alice:s3cret@10.0.0.2:1", "tcp://alice:***@10.0.0.2:1"},
    {"tcp://alice@10.0.0.2:1", "tcp://alice@10.0.0.2:1"},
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
        {"tcp://nohost.invalid:17001", "Can not find host by name in tcp://nohost.invalid:17001: " +
                                           ResolverText("nohost.invalid", AF_INET) + "\n"},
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
        // Through a proxy: the proxy is down; the password never shows.
        {"socks5://127.0.0.1:1/alice:s3cret@" + down,
         "Can not connect to socks5://127.0.0.1:1/alice:***@" + down + ": Connection refused\n"},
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
        EXPECT_EQ(std::string("Invalid port in socks5://127.0.0.1:") + port + "/alice:***@127.0.0.1:" +
                      std::to_string(proxy.Port()) + ": port " + port +
                      " is outside 1-65535 (expected socks5://host:port/[user[:password]@]proxyhost:proxyport)\n",
                  RoundOver(location));
    }
    EXPECT_FALSE(proxy.HasPending(0));
}

} // namespace
