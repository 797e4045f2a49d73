#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "support/DeathText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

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

void PrintTo(const TParseCase& c, std::ostream* os)
{
    *os << '"' << c.location << '"';
}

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
    // A final '/' ends an IPv6 address too; the port comes before it.
    {"tcp6://::1:17001/", "tcp6", "::1", 17001, "", true, "", "", 0, "", ""},
    {"ssl6://front.example:443/", "ssl6", "front.example", 443, "", true, "", "", 0, "", ""},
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
    // The user part ends at the last at sign: a user name or a password
    // may hold one; the user name ends at the first ':'.
    {"socks5://10.0.0.1:17001/user:p@ss@10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "user:p@ss@10.0.0.2:1080", false,
     "socks5", "10.0.0.2", 1080, "user", "p@ss"},
    {"socks5://10.0.0.1:17001/us@er:pass@10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "us@er:pass@10.0.0.2:1080", false,
     "socks5", "10.0.0.2", 1080, "us@er", "pass"},
    {"socks5://10.0.0.1:17001/u@s@er:p@s:s@@10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "u@s@er:p@s:s@@10.0.0.2:1080",
     false, "socks5", "10.0.0.2", 1080, "u@s@er", "p@s:s@"},
    {"socks5://10.0.0.1:17001/us@er@10.0.0.2:1080", "socks5", "10.0.0.1", 17001, "us@er@10.0.0.2:1080", false, "socks5",
     "10.0.0.2", 1080, "us@er", ""},
    // An address that lost its final at sign reads with the password's
    // tail as the proxy host.
    {"socks5://10.0.0.1:17001/user:PW@SECRETxy127.0.0.1:9", "socks5", "10.0.0.1", 17001, "user:PW@SECRETxy127.0.0.1:9",
     false, "socks5", "SECRETxy127.0.0.1", 9, "user", "PW"},
    // Text behind the proxy port stays in its text (FrontRefusal refuses it).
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

void PrintTo(const TFatalCase& c, std::ostream* os)
{
    *os << '"' << c.location << '"';
}

// Each report quotes the location (as PrintableLocation prints it) and the form
// expected; the line and file follow.

const TFatalCase kFatalCases[] = {
    // An empty location is named as such, with the forms expected.
    {"", "DesignError:empty location for service name: \"\" (expected tcp://host:port or "
         "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"tcp:10.0.0.1:17001", "RuntimeError:Invalid location: tcp:10.0.0.1:17001 (expected tcp://host:port) in line "},
    // A front scheme that lost a '/' prints as the text with "://" would;
    // without a front scheme, a text with a '/' or an '@' may hold a
    // password anywhere: a mark in place of it all.
    {"tcp:/10.0.0.1:17001", "RuntimeError:Invalid location: tcp:/10.0.0.1:17001 (expected tcp://host:port) in line "},
    {"socks5:/10.0.0.1:17001/alice:s3cret@10.0.0.2:1080x",
     "RuntimeError:Invalid location: socks5:/10.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"alice:s3cret@10.0.0.2:1080", "RuntimeError:Invalid location: *** (expected tcp://host:port or "
                                   "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"tcp:", "RuntimeError:Invalid location: tcp: (expected tcp://host:port) in line "},
    {"front:17001", "RuntimeError:Invalid location: front:17001 (expected tcp://host:port or "
                    "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"tcp6://fe80", "DesignError:Invalid ipv6 service name: tcp6://fe80 (expected tcp6://address:port) in line "},
    {"ssl6://", "DesignError:Invalid ipv6 service name: ssl6:// (expected ssl6://address:port) in line "},
    {"socks6://10.0.0.1:1/10.0.0.2:1080",
     "RuntimeError:Invalid proxy type: socks6://10.0.0.1:1/ (expected socks4, socks4a or socks5 as the "
     "scheme) in line "},
    {"socks://10.0.0.1:1/10.0.0.2:1080",
     "RuntimeError:Invalid proxy type: socks://10.0.0.1:1/ (expected socks4, socks4a or socks5 as the "
     "scheme) in line "},
    {"socks5://10.0.0.1:17001", "RuntimeError:Invalid proxy: socks5://10.0.0.1:17001 (expected "
                                "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks5://10.0.0.1:17001/10.0.0.2/x:1080", "RuntimeError:Invalid proxy: socks5://10.0.0.1:17001/ (expected "
                                                "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks5://10.0.0.1:17001/10.0.0.2:0", "RuntimeError:Invalid proxy: socks5://10.0.0.1:17001/ (expected "
                                           "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // Neither the user nor the password shows: nothing behind the front.
    {"socks4a://10.0.0.1:17001/alice:s3cret@10.0.0.2",
     "RuntimeError:Invalid proxy: socks4a://10.0.0.1:17001/ (expected "
     "socks4a://host:port/[user@]proxyhost:proxyport) in line "},
    // Nor where the address lost its '@'.
    {"socks5://127.0.0.1:1/user:SECRETpw", "RuntimeError:Invalid proxy: socks5://127.0.0.1:1/ (expected "
                                           "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // Nor where the address writes it as URLs do: nothing behind "://".
    {"socks5://user:S3cretPw@proxy.example:1080/",
     "RuntimeError:Invalid proxy: socks5:// (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // A password of digits and a '/' makes "user:2024" read as a front's
    // host and port: nothing tells the two apart, nothing behind it shows.
    {"socks5://user:2024/Zq8b@proxy.example/10.0.0.1:17001",
     "RuntimeError:Invalid proxy: socks5://user:2024/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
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

// A chain of scheme rules for judging fronts: each link serves the schemes
// that begin with its prefix, as the transports do; the last link ends the
// chain. It makes no clients.
class CPrefixChain
{
public:
    explicit CPrefixChain(std::vector<const char*> prefixes)
    {
        for (const char* prefix : prefixes)
            m_links.emplace_back(new CPrefixFactory(prefix));
        for (size_t i = 0; i + 1 < m_links.size(); i++)
            m_links[i]->Link(m_links[i + 1].get());
        if (!m_links.empty())
            m_links.back()->Link(&m_end);
    }
    CNetworkFactory* Head() { return m_links.empty() ? &m_end : m_links.front().get(); }

private:
    class CPrefixFactory : public CNetworkFactory
    {
    public:
        explicit CPrefixFactory(const char* prefix) : m_pPrefix(prefix) {}
        void Link(CNetworkFactory* next) { m_pNext = next; }
        bool ServesScheme(const char* scheme) override
        {
            return strncmp(scheme, m_pPrefix, strlen(m_pPrefix)) == 0 || CNetworkFactory::ServesScheme(scheme);
        }

    private:
        const char* m_pPrefix;
    };
    std::vector<std::unique_ptr<CPrefixFactory>> m_links;
    CNetworkFactory m_end;
};

// The chains of the two libraries: with and without TLS.
CNetworkFactory* TraderChain()
{
    static CPrefixChain chain({"udpp", "socks", "ssl", "tcp"});
    return chain.Head();
}

CNetworkFactory* MdChain()
{
    static CPrefixChain chain({"socks", "udpp", "tcp"});
    return chain.Head();
}

const char kTraderForms[] = "one of tcp://host:port, tcp6://address:port, ssl://host:port, ssl6://address:port, "
                            "socks4|socks4a://host:port/[user@]proxyhost:proxyport, "
                            "socks5://host:port/[user[:password]@]proxyhost:proxyport";
const char kMdForms[] = "one of tcp://host:port, tcp6://address:port, "
                        "socks4|socks4a://host:port/[user@]proxyhost:proxyport, "
                        "socks5://host:port/[user[:password]@]proxyhost:proxyport";

TEST(ServiceNameFront, FormsFollowTheChain)
{
    EXPECT_EQ(kTraderForms, CServiceName::FrontForms(TraderChain()));
    EXPECT_EQ(kMdForms, CServiceName::FrontForms(MdChain()));
    // Each scheme's form, and socks4's and socks4a's said once for both
    // only where both are served.
    CPrefixChain socks4a({"socks4a", "tcp6"});
    EXPECT_EQ("one of tcp6://address:port, socks4a://host:port/[user@]proxyhost:proxyport",
              CServiceName::FrontForms(socks4a.Head()));
    CPrefixChain socks5({"socks5"});
    EXPECT_EQ("socks5://host:port/[user[:password]@]proxyhost:proxyport", CServiceName::FrontForms(socks5.Head()));
}

struct TFrontCase
{
    bool trader; // judged by the trader library's chain, else the market-data one's
    const char* location;
    const char* refusal; // empty: the address passes
};

const std::string kSocks5 = "socks5://host:port/[user[:password]@]proxyhost:proxyport";
const std::string kHostForms = "a name of letters, digits, '-' and '.' that starts with a letter, or a dotted IPv4 "
                               "address of four decimal numbers 0-255 without leading zeros";
const std::string kIPv6HostForms =
    "the host a name of letters, digits, '-' and '.' that starts with a letter, or a numeric IPv6 address";

const TFrontCase kFrontCases[] = {
    // Addresses that pass.
    {true, "tcp://127.0.0.1:17001", ""},
    {true, "tcp://127.0.0.1:17001/", ""},
    {true, "tcp://front.example:65535", ""},
    {true, "tcp6://::1:17001", ""},
    {true, "tcp6://fe80::1:17001", ""},
    {true, "tcp6://localhost:17001", ""},
    // A direct address may end in '/', an IPv6 one too.
    {true, "tcp6://::1:17001/", ""},
    {true, "ssl6://fe80::1:443/", ""},
    {false, "tcp6://localhost:17001/", ""},
    {true, "ssl://127.0.0.1:443/", ""},
    {true, "ssl://127.0.0.1:443", ""},
    {true, "ssl6://::1:443", ""},
    {true, "socks5://10.0.0.1:17001/10.0.0.2:1080", ""},
    {true, "socks4://10.0.0.1:17001/:@10.0.0.2:1080", ""},
    {true, "socks4a://front.example:17001/alice@10.0.0.2:1080", ""},
    // A name server's proxied front: the user id, an empty password.
    {true, "socks4a://front.example:17001/alice:@10.0.0.2:1080", ""},
    {false, "tcp://127.0.0.1:17001", ""},
    {false, "socks5://10.0.0.1:17001/10.0.0.2:1080", ""},
    // Schemes: exact, lower case, served by this library.
    {true, "TCP://127.0.0.1:1",
     "Unknown channel in CServiceName: TCP://127.0.0.1:1 (expected tcp://host:port, the scheme in lower case)"},
    {true, "Ssl6://::1:1",
     "Unknown channel in CServiceName: Ssl6://::1:1 (expected ssl6://address:port, the scheme in lower case)"},
    {true, "tpc://127.0.0.1:1", "Unknown channel in CServiceName: tpc://127.0.0.1:1 (expected %T)"},
    {true, "udp://127.0.0.1:1", "Unknown channel in CServiceName: udp://127.0.0.1:1 (expected %T)"},
    {true, "udpp://127.0.0.1:1", "Unknown channel in CServiceName: udpp://127.0.0.1:1 (expected %T)"},
    {true, "tcpx://127.0.0.1:1", "Unknown channel in CServiceName: tcpx://127.0.0.1:1 (expected %T)"},
    {true, "tcp4://127.0.0.1:1", "Unknown channel in CServiceName: tcp4://127.0.0.1:1 (expected %T)"},
    {true, "sockets://127.0.0.1:1", "Unknown channel in CServiceName: sockets://127.0.0.1:1 (expected %T)"},
    {false, "ssl://127.0.0.1:1", "Unknown channel in CServiceName: ssl://127.0.0.1:1 (expected %M)"},
    {false, "SSL://127.0.0.1:1", "Unknown channel in CServiceName: SSL://127.0.0.1:1 (expected %M)"},
    {true, "frontaddress", "Invalid location: frontaddress (expected %T)"},
    // Ports: digits only, 1 to 65535.
    {true, "tcp://127.0.0.1:35271x", "Invalid port: tcp://127.0.0.1:35271x (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1", "Invalid port: tcp://127.0.0.1 (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1:", "Invalid port: tcp://127.0.0.1: (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1:0", "Invalid port: tcp://127.0.0.1:0 (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1:65536", "Invalid port: tcp://127.0.0.1:65536 (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1:017001", "Invalid port: tcp://127.0.0.1:017001 (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1: 1", "Invalid port: tcp://127.0.0.1: 1 (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1:+1", "Invalid port: tcp://127.0.0.1:+1 (expected tcp://host:port)"},
    {true, "ssl://127.0.0.1/x", "Invalid port: ssl:// (expected ssl://host:port)"},
    {true, "socks5://10.0.0.1/10.0.0.2:1080", "Invalid port: socks5:// (expected %S)"},
    // Hosts: a name that starts with a letter, or four decimal numbers.
    {true, "tcp://front-1.example:17001", ""},
    {true, "tcp://front.example.:17001", ""},
    {true, "ssl://Front9:443", ""},
    {true, "tcp://255.255.255.255:17001", ""},
    {true, "socks5://front.example:17001/proxy-1.example:1080", ""},
    {true, "tcp://0127.0.0.1:1", "Invalid host: tcp://0127.0.0.1:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://127.0.0.010:1", "Invalid host: tcp://127.0.0.010:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://127.0.0.1 junk:1", "Invalid host: tcp://127.0.0.1 junk:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp:// 127.0.0.1:1", "Invalid host: tcp:// 127.0.0.1:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://127.1:1", "Invalid host: tcp://127.1:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://0x7f.0.0.1:1", "Invalid host: tcp://0x7f.0.0.1:1 (expected tcp://host:port, the host %H)"},
    {true, "ssl://0xffffffff:1", "Invalid host: ssl://0xffffffff:1 (expected ssl://host:port, the host %H)"},
    {true, "tcp://4294967295:1", "Invalid host: tcp://4294967295:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://0377.0377.0377.0377:1",
     "Invalid host: tcp://0377.0377.0377.0377:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://127.0.0.300:1", "Invalid host: tcp://127.0.0.300:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://1front.example:1", "Invalid host: tcp://1front.example:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://front_a.example:1", "Invalid host: tcp://front_a.example:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://front..example:1", "Invalid host: tcp://front..example:1 (expected tcp://host:port, the host %H)"},
    {true, "tcp://alice@10.0.0.2:1", "Invalid host: tcp:// (expected tcp://host:port, the host %H)"},
    {true, "socks5://0127.0.0.1:17001/10.0.0.2:1080", "Invalid host: socks5:// (expected %S, the host %H)"},
    {true, "socks4a://10.0.0.1:17001/alice:s3cret@010.0.0.2:1080",
     "Invalid proxy: socks4a://10.0.0.1:17001/ (expected "
     "socks4a://host:port/[user@]proxyhost:proxyport, the proxy host %H)"},
    {false, "tcp://127.0.0.1 :1", "Invalid host: tcp://127.0.0.1 :1 (expected tcp://host:port, the host %H)"},
    // What follows the port.
    {true, "tcp://:1", "Invalid location: tcp://:1 (expected tcp://host:port)"},
    {true, "tcp://127.0.0.1:1/x", "Invalid location: tcp://127.0.0.1:1/ (expected tcp://host:port)"},
    {true, "tcp://[::1]:1",
     "Invalid location: tcp://[::1]:1 (expected tcp://host:port; an IPv6 address: tcp6://address:port)"},
    {true, "ssl://[::1]:1",
     "Invalid location: ssl://[::1]:1 (expected ssl://host:port; an IPv6 address: ssl6://address:port)"},
    // IPv6: no brackets, a numeric address when it holds a ':', a port.
    {true, "tcp6://[::1]:1",
     "Invalid ipv6 service name: tcp6://[::1]:1 (expected tcp6://address:port, the address without brackets "
     "(tcp6://::1:17001))"},
    {true, "tcp6://[::1]",
     "Invalid ipv6 service name: tcp6://[::1] (expected tcp6://address:port, the address without brackets "
     "(tcp6://::1:17001))"},
    {true, "tcp6://fe80::1", "Invalid ipv6 service name: tcp6://fe80::1 (expected tcp6://address:port)"},
    {true, "tcp6://::1:1x", "Invalid ipv6 service name: tcp6://::1:1x (expected tcp6://address:port)"},
    {true, "ssl6://::1:0", "Invalid ipv6 service name: ssl6://::1:0 (expected ssl6://address:port)"},
    {true, "tcp6://:1", "Invalid ipv6 service name: tcp6://:1 (expected tcp6://address:port)"},
    // A host name without a ':' is of the IPv4 schemes' names' form.
    {true, "tcp6://UsErQ7x@localhost:17001", "Invalid ipv6 service name: tcp6:// (expected tcp6://address:port, %6)"},
    {true, "ssl6://front_a.example:443",
     "Invalid ipv6 service name: ssl6://front_a.example:443 (expected ssl6://address:port, %6)"},
    {false, "tcp6://1front.example:1",
     "Invalid ipv6 service name: tcp6://1front.example:1 (expected tcp6://address:port, %6)"},
    {true, "tcp6://front..example:1",
     "Invalid ipv6 service name: tcp6://front..example:1 (expected tcp6://address:port, %6)"},
    {true, "tcp6://127.0.0.1:1", "Invalid ipv6 service name: tcp6://127.0.0.1:1 (expected tcp6://address:port, %6)"},
    {true, "tcp6://front.example.:17001", ""},
    // Nothing after that '/', and one '/' only.
    {true, "tcp6://::1:17001/x", "Invalid ipv6 service name: tcp6:// (expected tcp6://address:port)"},
    {true, "tcp6://::1:17001//", "Invalid ipv6 service name: tcp6:// (expected tcp6://address:port)"},
    {true, "ssl6://::1/", "Invalid ipv6 service name: ssl6:// (expected ssl6://address:port)"},
    {true, "tcp6://[::1]:17001/",
     "Invalid ipv6 service name: tcp6:// (expected tcp6://address:port, the address without brackets "
     "(tcp6://::1:17001))"},
    // Proxies: a host and a port of digits, nothing behind it.
    {true, "socks5://10.0.0.1:17001/10.0.0.2:1080x", "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S)"},
    {true, "socks5://10.0.0.1:17001/10.0.0.2:1080/anything", "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S)"},
    {false, "socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080/",
     "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S)"},
    {true, "socks4://10.0.0.1:17001/10.0.0.2:1080/x",
     "Invalid proxy: socks4://10.0.0.1:17001/ (expected socks4://host:port/[user@]proxyhost:proxyport)"},
    // SOCKS4 and 4a carry a user id, no password.
    {true, "socks4://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080",
     "Invalid proxy: socks4://10.0.0.1:17001/ (expected socks4://host:port/[user@]proxyhost:proxyport, no proxy "
     "password (socks4 carries a user id only))"},
    {false, "socks4a://front.example:17001/alice:s3cret@10.0.0.2:1080",
     "Invalid proxy: socks4a://front.example:17001/ (expected socks4a://host:port/[user@]proxyhost:proxyport, no "
     "proxy password (socks4a carries a user id only))"},
    {true, "socks5://10.0.0.1:17001/:@:1080", "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S)"},
    // SOCKS5 sends a password only with a user name; neither is none.
    {true, "socks5://10.0.0.1:17001/:s3cret@10.0.0.2:1080",
     "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S, a proxy user name with the password)"},
    {false, "socks5://10.0.0.1:17001/:s3c@ret@10.0.0.2:1080",
     "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S, a proxy user name with the password)"},
    {true, "socks5://10.0.0.1:17001/:@10.0.0.2:1080", ""},
    {true, "socks5://10.0.0.1:17001/alice:@10.0.0.2:1080", ""},
    {true, "socks5://10.0.0.1:17001/10.0.0.2:70000", "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S)"},
    // Neither the user nor the password shows.
    {true, "socks5://10.0.0.1:17001/alice:s3cret@10.0.0.2:1080x",
     "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S)"},
    // Nor where the address writes them right behind "://", as URLs do.
    {true, "socks5://user:S3cretPw@proxy.example:1080/", "Invalid proxy: socks5:// (expected %S)"},
    {true, "socks5://user:S3cretPw@proxy.example:1080/10.0.0.1:17001", "Invalid port: socks5:// (expected %S)"},
    {false, "socks4://user:S3cretPw@10.0.0.2:1080/10.0.0.1:17001",
     "Invalid port: socks4:// (expected socks4://host:port/[user@]proxyhost:proxyport)"},
    {true, "tcp://user:S3cretPw@10.0.0.1:17001/", "Invalid port: tcp:// (expected tcp://host:port)"},
    {true, "ssl://user:S3cretPw@10.0.0.1:17001", "Invalid port: ssl:// (expected ssl://host:port)"},
    {true, "tcp6://user:S3cretPw@::1:17001", "Invalid ipv6 service name: tcp6:// (expected tcp6://address:port)"},
    // A password of digits and a '/' makes the user and the password read
    // as a front's host and port: nothing tells the two apart, and nothing
    // behind them shows.
    {true, "tcp://user:17001/Zq8c@10.0.0.1:17001/", "Invalid location: tcp://user:17001/ (expected tcp://host:port)"},
    {true, "ssl://user:443/Zq8c@10.0.0.1:17001", "Invalid location: ssl://user:443/ (expected ssl://host:port)"},
    {true, "tcp://user:99999/Zq8c@10.0.0.1:17001/", "Invalid port: tcp:// (expected tcp://host:port)"},
    {true, "socks5://user:2024/Zq8b@proxy.example:1080x/10.0.0.1:17001",
     "Invalid proxy: socks5://user:2024/ (expected %S)"},
    {true, "socks5://user:99999/Zq8b@proxy.example:1080/10.0.0.1:17001", "Invalid port: socks5:// (expected %S)"},
    {true, "socks5://user:2024/Zq8b@0127.0.0.1:1080",
     "Invalid proxy: socks5://user:2024/ (expected %S, the proxy host %H)"},
    // A user name or a password with an at sign passes.
    {true, "socks5://10.0.0.1:17001/alice:s3c@ret@10.0.0.2:1080", ""},
    {true, "socks5://10.0.0.1:17001/al@ice:s3c@ret@10.0.0.2:1080", ""},
    {true, "socks5://10.0.0.1:17001/al@ice@10.0.0.2:1080", ""},
    // One whose final at sign was lost leaves the password's tail in the
    // proxy host: refused where that tail is no host and port.
    {true, "socks5://10.0.0.1:17001/alice:s3c@ret:10.0.0.2:1080",
     "Invalid proxy: socks5://10.0.0.1:17001/ (expected %S)"},
    // What the parser refuses is refused with its own words, not fatally.
    {true, "", "empty location for service name: \"\" (expected %T)"},
    {false, "", "empty location for service name: \"\" (expected %M)"},
    {true, "tcp:10.0.0.1:1", "Invalid location: tcp:10.0.0.1:1 (expected tcp://host:port)"},
    // A scheme that lost a '/' prints as written.
    {true, "tcp:/127.0.0.1:17001", "Invalid location: tcp:/127.0.0.1:17001 (expected tcp://host:port)"},
    {false, "socks5:/10.0.0.1:17001/alice:s3cret@10.0.0.2:1080",
     "Invalid location: socks5:/10.0.0.1:17001/***@10.0.0.2:1080 (expected %S)"},
    {true, "alice:s3cret@10.0.0.2:1080", "Invalid location: *** (expected tcp://host:port or %S)"},
    {true, "tcp6://fe80", "Invalid ipv6 service name: tcp6://fe80 (expected tcp6://address:port)"},
    {true, "socks6://10.0.0.1:1/10.0.0.2:1080",
     "Invalid proxy type: socks6://10.0.0.1:1/ (expected socks4, socks4a or socks5 as the scheme)"},
    {true, "socks5://10.0.0.1:17001", "Invalid proxy: socks5://10.0.0.1:17001 (expected %S)"},
};

// The expected text with %T, %M, %S, %H and %6 replaced by the trader
// forms, the market-data forms, the socks5 form and the forms of an IPv4
// host and of an IPv6 one.
std::string Expand(const char* text)
{
    std::string out;
    for (const char* c = text; *c != '\0'; c++) {
        if (c[0] == '%' && c[1] == 'T')
            out += kTraderForms;
        else if (c[0] == '%' && c[1] == 'M')
            out += kMdForms;
        else if (c[0] == '%' && c[1] == 'S')
            out += kSocks5;
        else if (c[0] == '%' && c[1] == 'H')
            out += kHostForms;
        else if (c[0] == '%' && c[1] == '6')
            out += kIPv6HostForms;
        else {
            out += *c;
            continue;
        }
        c++;
    }
    return out;
}

void PrintTo(const TFrontCase& c, std::ostream* out)
{
    *out << (c.trader ? "trader " : "md ") << '"' << c.location << '"';
}

class ServiceNameFront : public ::testing::TestWithParam<TFrontCase>
{
};

TEST_P(ServiceNameFront, JudgedOnce)
{
    const TFrontCase& c = GetParam();
    EXPECT_EQ(Expand(c.refusal), CServiceName::FrontRefusal(c.location, c.trader ? TraderChain() : MdChain()));
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceNameFront, ::testing::ValuesIn(kFrontCases));

TEST(ServiceNameFront, NullIsRefusedQuietly)
{
    EXPECT_EQ("empty location for service name: \"\" (expected " + std::string(kTraderForms) + ")",
              CServiceName::FrontRefusal(nullptr, TraderChain()));
}

// RequireFront ends the process with the refusal; the parser's own reports
// keep their kind and text.
struct TRequireCase
{
    const char* location;
    const char* report;
};

void PrintTo(const TRequireCase& c, std::ostream* os)
{
    *os << '"' << c.location << '"';
}

const TRequireCase kRequireCases[] = {
    {"TCP://127.0.0.1:1", "RuntimeError:Unknown channel in CServiceName: TCP://127.0.0.1:1 (expected tcp://host:port, "
                          "the scheme in lower case) in line "},
    {"tcp://127.0.0.1:35271x", "RuntimeError:Invalid port: tcp://127.0.0.1:35271x (expected tcp://host:port) in line "},
    {"tcp6://[::1]:1", "DesignError:Invalid ipv6 service name: tcp6://[::1]:1 (expected tcp6://address:port, the "
                       "address without brackets (tcp6://::1:17001)) in line "},
    {"tcp:10.0.0.1:1", "RuntimeError:Invalid location: tcp:10.0.0.1:1 (expected tcp://host:port) in line "},
    {"tcp://0127.0.0.1:1", "RuntimeError:Invalid host: tcp://0127.0.0.1:1 (expected tcp://host:port, the host a name "
                           "of letters, digits, '-' and '.' that starts with a letter, or a dotted IPv4 address of "
                           "four decimal numbers 0-255 without leading zeros) in line "},
    {"", "DesignError:empty location for service name: \"\" (expected one of tcp://host:port, tcp6://address:port, "
         "ssl://host:port, ssl6://address:port, socks4|socks4a://host:port/[user@]proxyhost:proxyport, "
         "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // The forms that write the user part as URLs do: nothing behind "://".
    {"socks5://user:S3cretPw@proxy.example:1080/",
     "RuntimeError:Invalid proxy: socks5:// (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks5://user:S3cretPw@proxy.example:1080/10.0.0.1:17001",
     "RuntimeError:Invalid port: socks5:// (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks4://user:S3cretPw@10.0.0.2:1080/10.0.0.1:17001", "RuntimeError:Invalid port: socks4:// (expected "
                                                            "socks4://host:port/[user@]proxyhost:proxyport) in line "},
    {"tcp://user:S3cretPw@10.0.0.1:17001/", "RuntimeError:Invalid port: tcp:// (expected tcp://host:port) in line "},
    // A password of digits and a '/' reads as the front's port: nothing
    // behind it shows.
    {"tcp://user:17001/Zq8c@10.0.0.1:17001/",
     "RuntimeError:Invalid location: tcp://user:17001/ (expected tcp://host:port) in line "},
    {"socks5://user:2024/Zq8b@proxy.example:1080x/10.0.0.1:17001",
     "RuntimeError:Invalid proxy: socks5://user:2024/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
};

class ServiceNameRequireFront : public ::testing::TestWithParam<TRequireCase>
{
};

TEST_P(ServiceNameRequireFront, EndsTheProcessWithTheRefusal)
{
    const TRequireCase& c = GetParam();
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            CServiceName::RequireFront(c.location, TraderChain());
        },
        ::testing::ExitedWithCode(1), kqtest::LiteralText(c.report) + ".*ServiceName");
}

INSTANTIATE_TEST_SUITE_P(Table, ServiceNameRequireFront, ::testing::ValuesIn(kRequireCases));

TEST(ServiceNameRequireFront, PassesAServedFront)
{
    CServiceName::RequireFront("tcp://127.0.0.1:17001", TraderChain());
    CServiceName::RequireFront("ssl6://::1:17001", TraderChain());
}

// A report about a location too long for it keeps the problem and the form
// expected, and loses the middle of the location.
TEST(ServiceNameRequireFront, ALongLocationLosesItsMiddleNotTheForm)
{
    const std::string location = "tcp://" + std::string(2000, 'a') + ":1";
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            CServiceName::RequireFront(location.c_str(), TraderChain());
        },
        ::testing::ExitedWithCode(1),
        "^RuntimeError:Invalid host: tcp://a+\\.\\.\\.a+:1 \\(expected tcp://host:port, the host name at most 253 "
        "characters long, each of its labels \\(the parts between dots\\) at most 63\\) in line .* of file "
        ".*ServiceName\n$");
}

} // namespace

namespace {

// A SOCKS5 user name or password goes with a one-byte length: a longer one
// is refused at registration, not at every connect.
TEST(ServiceNameFront, Socks5CredentialsFitTheirOneByteLengths)
{
    const std::string u255(255, 'u');
    const std::string p255(255, 'p');
    const std::string refused = "Invalid proxy: socks5://10.0.0.1:1/ (expected " + std::string(kSocks5) +
                                ", the proxy user name and password at most 255 bytes each)";
    struct TCase
    {
        std::string location;
        std::string refusal;
    };
    const TCase cases[] = {
        {"socks5://10.0.0.1:1/" + u255 + ":" + p255 + "@10.0.0.2:1080", ""},
        {"socks5://10.0.0.1:1/" + u255 + "u:pw@10.0.0.2:1080", refused},
        {"socks5://10.0.0.1:1/user:" + p255 + "p@10.0.0.2:1080", refused},
        {"socks5://10.0.0.1:1/" + u255 + "u@10.0.0.2:1080", refused},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.location.size());
        EXPECT_EQ(c.refusal, CServiceName::FrontRefusal(c.location.c_str(), TraderChain()));
    }
}

// SOCKS4 and 4a send the user id as it is, with a zero byte, in a request
// whose first part is at most 262 bytes, and no password: a longer id or a
// password is refused at registration, never cut or dropped at a connect.
TEST(ServiceNameFront, Socks4CarriesAUserIdOfAtMost253BytesAndNoPassword)
{
    const std::string id253(253, 'u');
    const std::string problem = "Invalid proxy: socks4a://10.0.0.1:1/ (expected "
                                "socks4a://host:port/[user@]proxyhost:proxyport, ";
    struct TCase
    {
        std::string location;
        std::string refusal;
    };
    const TCase cases[] = {
        {"socks4a://10.0.0.1:1/" + id253 + "@10.0.0.2:1080", ""},
        {"socks4a://10.0.0.1:1/" + id253 + ":@10.0.0.2:1080", ""},
        {"socks4a://10.0.0.1:1/" + id253 + "u@10.0.0.2:1080", problem + "the proxy user id at most 253 bytes)"},
        {"socks4://10.0.0.1:1/" + id253 + "u@10.0.0.2:1080",
         "Invalid proxy: socks4://10.0.0.1:1/ (expected socks4://host:port/[user@]proxyhost:proxyport, the proxy "
         "user id at most 253 bytes)"},
        {"socks4a://10.0.0.1:1/alice:p@10.0.0.2:1080", problem + "no proxy password (socks4a carries a user id only))"},
        {"socks4a://10.0.0.1:1/:p@10.0.0.2:1080", problem + "no proxy password (socks4a carries a user id only))"},
        {"socks4a://10.0.0.1:1/" + id253 + "u:p@10.0.0.2:1080",
         problem + "no proxy password (socks4a carries a user id only))"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.location.size());
        EXPECT_EQ(c.refusal, CServiceName::FrontRefusal(c.location.c_str(), TraderChain()));
    }
}

// Host names are refused at registration when no lookup could take them:
// more than 253 characters (a final dot aside), or a label of more than 63.
TEST(ServiceNameFront, HostNamesKeepTheLookupLimits)
{
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(253u, name253.size());
    const std::string name254 = name253 + "c";
    const std::string label64 = std::string(64, 'a') + ".example";
    const std::string limits =
        "name at most 253 characters long, each of its labels (the parts between dots) at most 63";
    struct TCase
    {
        std::string location;
        std::string refusal;
    };
    const TCase cases[] = {
        {"tcp://" + name253 + ":1", ""},
        {"tcp://" + name253 + ".:1", ""},
        {"tcp://" + label63 + ".example:1", ""},
        {"tcp://" + name254 + ":1",
         "Invalid host: tcp://" + name254 + ":1 (expected tcp://host:port, the host " + limits + ")"},
        {"ssl://" + label64 + ":1",
         "Invalid host: ssl://" + label64 + ":1 (expected ssl://host:port, the host " + limits + ")"},
        {"socks5://" + label64 + ":1/10.0.0.2:1080",
         "Invalid host: socks5:// (expected " + kSocks5 + ", the host " + limits + ")"},
        {"socks5://10.0.0.1:1/alice:s3cret@" + name253 + ":1080", ""},
        {"socks5://10.0.0.1:1/alice:s3cret@" + name254 + ":1080",
         "Invalid proxy: socks5://10.0.0.1:1/ (expected " + kSocks5 + ", the proxy host " + limits + ")"},
        {"socks4://10.0.0.1:1/" + label64 + ":1080",
         "Invalid proxy: socks4://10.0.0.1:1/ (expected socks4://host:port/[user@]proxyhost:proxyport, the proxy "
         "host " +
             limits + ")"},
        {"tcp6://" + name253 + ":1", ""},
        {"tcp6://" + name254 + ":1",
         "Invalid ipv6 service name: tcp6://" + name254 + ":1 (expected tcp6://address:port, the host " + limits + ")"},
        {"ssl6://" + label64 + ":1",
         "Invalid ipv6 service name: ssl6://" + label64 + ":1 (expected ssl6://address:port, the host " + limits + ")"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.location.size());
        EXPECT_EQ(c.refusal, CServiceName::FrontRefusal(c.location.c_str(), TraderChain()));
    }
}

TEST(ServiceNameFront, ProblemLeavesTheLocationOut)
{
    EXPECT_EQ("Invalid port (expected tcp://host:port)",
              CServiceName::FrontProblem("tcp://127.0.0.1:0", TraderChain()));
    EXPECT_EQ("Unknown channel in CServiceName (expected " + std::string(kTraderForms) + ")",
              CServiceName::FrontProblem("udp://127.0.0.1:1", TraderChain()));
    EXPECT_EQ("", CServiceName::FrontProblem("tcp6://::1:1", TraderChain()));
    // A front a name server names is skipped with this line's words.
    EXPECT_EQ("Invalid host (expected tcp://host:port, the host " + kHostForms + ")",
              CServiceName::FrontProblem("tcp://127.0.0.010:1", TraderChain()));
}

} // namespace
