#include "network/CServiceName.h"
#include "support/DeathText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The addresses below are parsed only; nothing connects to them.
struct TParseCase
{
    const char* location;
    const char* scheme;
    const char* host;
    int port;
    const char* extra;
    bool ipv6;
    const char* proxyType;
    const char* proxyHost;
    int proxyPort;
    const char* proxyUser;
    const char* proxyPassword;
};

const TParseCase kParseCases[] = {
    {"tcp://10.0.0.1:17001", "tcp", "10.0.0.1", 17001, "", false, "", "", 0, "", ""},
    {"tcp://10.0.0.1/x", "tcp", "10.0.0.1", 0, "x", false, "", "", 0, "", ""},
    {"tcp://10.0.0.1:17001abc", "tcp", "10.0.0.1", 17001, "", false, "", "", 0, "", ""},
    {"tcp://10.0.0.1:17001/more/parts", "tcp", "10.0.0.1", 17001, "more/parts", false, "", "", 0, "", ""},
    {"tcp://10.0.0.1", "tcp", "10.0.0.1", 0, "", false, "", "", 0, "", ""},
    {"tcp://front.example:17001", "tcp", "front.example", 17001, "", false, "", "", 0, "", ""},
    {"tcp://10.0.0.1:abc", "tcp", "10.0.0.1", 0, "", false, "", "", 0, "", ""},
    {"tcp://", "tcp", "", 0, "", false, "", "", 0, "", ""},
    {"ssl://10.0.0.1:17001", "ssl", "10.0.0.1", 17001, "", false, "", "", 0, "", ""},
    {"udpp://10.0.0.1:17001", "udpp", "10.0.0.1", 17001, "", false, "", "", 0, "", ""},
    {"tcp6://fe80::1:17001", "tcp6", "fe80::1", 17001, "", true, "", "", 0, "", ""},
    {"tcp6://[::1]:17001", "tcp6", "[::1]", 17001, "", true, "", "", 0, "", ""},
    {"tcp6://fe80::1", "tcp6", "fe80:", 1, "", true, "", "", 0, "", ""},
    {"ssl6://fe80::1:17001", "ssl6", "fe80::1", 17001, "", true, "", "", 0, "", ""},
    // Only "tcp6" and "ssl6" are IPv6 forms.
    {"udpp6://10.0.0.1:17001", "udpp6", "10.0.0.1", 17001, "", false, "", "", 0, "", ""},
    {"tcp4://10.0.0.1:17001", "tcp4", "10.0.0.1", 17001, "", false, "", "", 0, "", ""},
    // A bare word is a scheme only.
    {"frontaddress", "frontaddress", "", 0, "", false, "", "", 0, "", ""},
    // Proxied forms: front first, then the proxy.
    {"socks5://10.0.0.1:17001/10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "10.0.0.2:1080", false, "socks5", "10.0.0.2",
     1080, "", ""},
    {"socks4://10.0.0.1:17001/:@10.0.0.2:1080", "socks4", "10.0.0.1", 17001, ":@10.0.0.2:1080", false, "socks4",
     "10.0.0.2", 1080, "", ""},
    {"socks4a://10.0.0.1:17001/user:secret@10.0.0.2:1080", "socks4a", "10.0.0.1", 17001, "user:secret@10.0.0.2:1080",
     false, "socks4a", "10.0.0.2", 1080, "user", "secret"},
    {"socks5://10.0.0.1:17001/user:pa:ss@10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "user:pa:ss@10.0.0.2:1080", false,
     "socks5", "10.0.0.2", 1080, "user", "pa:ss"},
    {"socks5://10.0.0.1:17001/user@10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "user@10.0.0.2:1080", false, "socks5",
     "10.0.0.2", 1080, "user", ""},
    // A password holding an at sign is cut there; the rest is the proxy address.
    {"socks5://10.0.0.1:17001/user:p@ss@10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "user:p@ss@10.0.0.2:1080", false,
     "socks5", "ss@10.0.0.2", 1080, "user", "p"},
    // Text behind the proxy port is ignored.
    {"socks5://10.0.0.1:17001/10.0.0.2:1080/rest", "socks5", "10.0.0.1", 17001, "10.0.0.2:1080/rest", false, "socks5",
     "10.0.0.2", 1080, "", ""},
    // "sock" and "sockets" are not proxy forms.
    {"sock://10.0.0.1:17001/x", "sock", "10.0.0.1", 17001, "x", false, "", "", 0, "", ""},
    {"sockets://10.0.0.1:17001", "sockets", "10.0.0.1", 17001, "", false, "", "", 0, "", ""},
    // Ports read as atoi does, without overflowing.
    {"tcp://10.0.0.1:99999999999", "tcp", "10.0.0.1", 2147483647, "", false, "", "", 0, "", ""},
};

class ServiceNameParse : public ::testing::TestWithParam<TParseCase>
{
};

TEST_P(ServiceNameParse, SplitsIntoParts)
{
    const TParseCase& c = GetParam();
    CServiceName name(c.location);
    EXPECT_STREQ(c.location, name.GetLocation());
    EXPECT_STREQ(c.scheme, name.Scheme());
    EXPECT_STREQ(c.host, name.Host());
    EXPECT_EQ(c.port, name.Port());
    EXPECT_STREQ(c.extra, name.Extra());
    EXPECT_EQ(c.ipv6, name.IsIPv6());
    EXPECT_STREQ(c.proxyType, name.ProxyType());
    EXPECT_EQ(c.proxyType[0] != '\0', name.HasProxy());
    EXPECT_STREQ(c.proxyHost, name.ProxyHost());
    EXPECT_EQ(c.proxyPort, name.ProxyPort());
    EXPECT_STREQ(c.proxyUser, name.ProxyUser());
    EXPECT_STREQ(c.proxyPassword, name.ProxyPassword());
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceNameParse, ::testing::ValuesIn(kParseCases));

// The shape the name-server lookup writes for a proxied front parses back
// into the same parts.
TEST(ServiceName, NameServerProxyShapeRoundTrips)
{
    char text[256];
    snprintf(text, sizeof(text), "%s://%s:%d/%s:%s@%s:%d", "socks5", "10.0.0.1", 17001, "", "", "10.0.0.2", 1080);
    CServiceName withEmpty(text);
    CServiceName plain("socks5://10.0.0.1:17001/10.0.0.2:1080");
    EXPECT_STREQ(plain.Host(), withEmpty.Host());
    EXPECT_EQ(plain.Port(), withEmpty.Port());
    EXPECT_STREQ(plain.ProxyHost(), withEmpty.ProxyHost());
    EXPECT_EQ(plain.ProxyPort(), withEmpty.ProxyPort());
    EXPECT_STREQ("", withEmpty.ProxyUser());
    EXPECT_STREQ("", withEmpty.ProxyPassword());
}

TEST(ServiceName, LongLocationHasNoLimit)
{
    std::string host(5000, 'h');
    std::string location = "tcp://" + host + ":1";
    CServiceName name(location.c_str());
    EXPECT_EQ(host, name.Host());
    EXPECT_EQ(1, name.Port());
}

struct TFatalCase
{
    const char* location;
    const char* message;
};

// Each report quotes the location (its password masked) and the form
// expected; the line and file follow.

const TFatalCase kFatalCases[] = {
    {"", "DesignError:empty location for service name in line "},
    {"tcp:10.0.0.1:17001", "RuntimeError:Invalid location: tcp:10.0.0.1:17001 (expected tcp://host:port) in line "},
    {"tcp:/10.0.0.1:17001", "RuntimeError:Invalid location: tcp:/10.0.0.1:17001 (expected tcp://host:port) in line "},
    {"tcp:", "RuntimeError:Invalid location: tcp: (expected tcp://host:port) in line "},
    {"front:17001", "RuntimeError:Invalid location: front:17001 (expected tcp://host:port or "
                    "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"tcp6://fe80", "DesignError:Invalid ipv6 service name: tcp6://fe80 (expected tcp6://address:port) in line "},
    {"ssl6://", "DesignError:Invalid ipv6 service name: ssl6:// (expected ssl6://address:port) in line "},
    {"socks6://10.0.0.1:1/10.0.0.2:1080",
     "RuntimeError:Invalid proxy type: socks6://10.0.0.1:1/10.0.0.2:1080 (expected socks4, socks4a or socks5 as the "
     "scheme) in line "},
    {"socks://10.0.0.1:1/10.0.0.2:1080",
     "RuntimeError:Invalid proxy type: socks://10.0.0.1:1/10.0.0.2:1080 (expected socks4, socks4a or socks5 as the "
     "scheme) in line "},
    {"socks5://10.0.0.1:17001", "RuntimeError:Invalid proxy: socks5://10.0.0.1:17001 (expected "
                                "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks5://10.0.0.1:17001/10.0.0.2/x:1080",
     "RuntimeError:Invalid proxy: socks5://10.0.0.1:17001/10.0.0.2/x:1080 (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks5://10.0.0.1:17001/10.0.0.2:0", "RuntimeError:Invalid proxy: socks5://10.0.0.1:17001/10.0.0.2:0 (expected "
                                           "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // The password never shows.
    {"socks4a://10.0.0.1:17001/alice:s3cret@10.0.0.2",
     "RuntimeError:Invalid proxy: socks4a://10.0.0.1:17001/alice:***@10.0.0.2 (expected "
     "socks4a://host:port/[user[:password]@]proxyhost:proxyport) in line "},
};

class ServiceNameFatal : public ::testing::TestWithParam<TFatalCase>
{
};

TEST_P(ServiceNameFatal, EndsTheProcessWithItsMessage)
{
    const TFatalCase& c = GetParam();
    // The report goes to standard output; the death test reads standard error.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            CServiceName name(c.location);
        },
        ::testing::ExitedWithCode(1), kqtest::LiteralText(c.message));
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceNameFatal, ::testing::ValuesIn(kFatalCases));

TEST(ServiceName, NullLocationIsFatal)
{
    EXPECT_EXIT({ CServiceName name(nullptr); }, ::testing::ExitedWithCode(1), "");
}

} // namespace
