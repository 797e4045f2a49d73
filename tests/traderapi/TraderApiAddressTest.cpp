// Front and name-server addresses through the trader facade: each is judged
// once, at registration. One that this library cannot connect ends the
// process there, naming the address and the form expected; one it can
// connect is taken and nothing is said.

#include "traderapi/CWevoTraderApiImpl.h"
#include "userapi_se/CreateWevoUserApi.h"

#include "support/AtSignAddresses.h"
#include "support/CTempDir.h"
#include "support/DeathText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

const char kForms[] = "one of tcp://host:port, tcp6://address:port, ssl://host:port, ssl6://address:port, "
                      "socks4|socks4a://host:port/[user@]proxyhost:proxyport, "
                      "socks5://host:port/[user[:password]@]proxyhost:proxyport";

const char kHostForms[] = "the host a name of letters, digits, '-' and '.' that starts with a letter, or a dotted "
                          "IPv4 address of four decimal numbers 0-255 without leading zeros";

struct TAddressCase
{
    const char* address;
    bool nameServer;  // registered with RegisterNameServer, else RegisterFront
    const char* said; // the fatal line's start; empty: the address is taken
};

// SOCKS5 gives a user name and a password one byte of length each.
const std::string kUser256 = "socks5://127.0.0.1:17001/" + std::string(256, 'u') + ":pw@127.0.0.1:1080";
const std::string kPassword256 = "socks5://127.0.0.1:17001/user:" + std::string(256, 'p') + "@127.0.0.1:1080";
const std::string kPassword255 = "socks5://127.0.0.1:17001/user:" + std::string(255, 'p') + "@127.0.0.1:1080";
// SOCKS4 and 4a send a user id of at most 253 bytes, and no password.
const std::string kUserId253 = "socks4://127.0.0.1:17001/" + std::string(253, 'u') + "@127.0.0.1:1080";
const std::string kUserId254 = "socks4a://127.0.0.1:17001/" + std::string(254, 'u') + "@127.0.0.1:1080";

// Nothing connects: the child ends right after the registration.
const TAddressCase kAddressCases[] = {
    {"tcp://127.0.0.1:17001", false, ""},
    {"tcp://127.0.0.1:17001/", false, ""},
    {"tcp6://::1:17001", false, ""},
    {"ssl6://::1:17001", true, ""},
    // A direct address may end in '/', an IPv6 one too.
    {"tcp6://::1:17001/", false, ""},
    {"ssl6://::1:17001/", true, ""},
    // An empty address is named as such, with the forms expected.
    {"", false, "DesignError:empty location for service name: \"\" (expected %) in line "},
    {"", true, "DesignError:empty location for service name: \"\" (expected %) in line "},
    {"socks5://127.0.0.1:17001/alice:s3cret@127.0.0.1:1080", false, ""},
    {"TCP://127.0.0.1:17001", false,
     "RuntimeError:Unknown channel in CServiceName: TCP://127.0.0.1:17001 (expected tcp://host:port, the scheme in "
     "lower case) in line "},
    {"tpc://127.0.0.1:17001", false,
     "RuntimeError:Unknown channel in CServiceName: tpc://127.0.0.1:17001 (expected %)"},
    {"udp://127.0.0.1:17001", false,
     "RuntimeError:Unknown channel in CServiceName: udp://127.0.0.1:17001 (expected %)"},
    {"tcpx://127.0.0.1:17001", false,
     "RuntimeError:Unknown channel in CServiceName: tcpx://127.0.0.1:17001 (expected %)"},
    {"tcp4://127.0.0.1:17001", true,
     "RuntimeError:Unknown channel in CServiceName: tcp4://127.0.0.1:17001 (expected %)"},
    {"tcp://127.0.0.1:35271x", false,
     "RuntimeError:Invalid port: tcp://127.0.0.1:35271x (expected tcp://host:port) in line "},
    {"tcp://127.0.0.1", true, "RuntimeError:Invalid port: tcp://127.0.0.1 (expected tcp://host:port) in line "},
    {"tcp6://[::1]:17001", false,
     "DesignError:Invalid ipv6 service name: tcp6://[::1]:17001 (expected tcp6://address:port, the address without "
     "brackets (tcp6://::1:17001)) in line "},
    // An IPv6 scheme's host name is read as the IPv4 schemes' names are.
    {"tcp6://UsErQ7x@localhost:17001", false,
     "DesignError:Invalid ipv6 service name: tcp6:// (expected tcp6://address:port, the host a name of letters, "
     "digits, '-' and '.' that starts with a letter, or a numeric IPv6 address) in line "},
    {"ssl6://front_a.example:17001", true,
     "DesignError:Invalid ipv6 service name: ssl6://front_a.example:17001 (expected ssl6://address:port, the host a "
     "name of letters, digits, '-' and '.' that starts with a letter, or a numeric IPv6 address) in line "},
    // A scheme that lost a '/' prints as written.
    {"tcp:/127.0.0.1:17001", false,
     "RuntimeError:Invalid location: tcp:/127.0.0.1:17001 (expected tcp://host:port) in line "},
    {"tcp6://[::1]", false,
     "DesignError:Invalid ipv6 service name: tcp6://[::1] (expected tcp6://address:port, the address without brackets "
     "(tcp6://::1:17001)) in line "},
    {"tcp://[::1]:17001", false,
     "RuntimeError:Invalid location: tcp://[::1]:17001 (expected tcp://host:port; an IPv6 address: "
     "tcp6://address:port) in line "},
    // Hosts: read exactly, or the connect would go elsewhere (0127.0.0.1 is
    // 87.0.0.1, 127.0.0.010 is 127.0.0.8) or nowhere.
    {"tcp://localhost:17001", false, ""},
    {"tcp://255.255.255.255:17001", true, ""},
    {"tcp://0127.0.0.1:17001", false,
     "RuntimeError:Invalid host: tcp://0127.0.0.1:17001 (expected tcp://host:port, #) in line "},
    {"tcp://127.0.0.010:17001", true,
     "RuntimeError:Invalid host: tcp://127.0.0.010:17001 (expected tcp://host:port, #) in line "},
    {"tcp://127.0.0.1 junk:17001", false,
     "RuntimeError:Invalid host: tcp://127.0.0.1 junk:17001 (expected tcp://host:port, #) in line "},
    {"tcp:// 127.0.0.1:17001", true,
     "RuntimeError:Invalid host: tcp:// 127.0.0.1:17001 (expected tcp://host:port, #) in line "},
    {"ssl://0xffffffff:17001", false,
     "RuntimeError:Invalid host: ssl://0xffffffff:17001 (expected ssl://host:port, #) in line "},
    {"socks5://127.0.0.1:17001/alice:s3cret@0177.0.0.1:1080", false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport, the proxy host a name of letters, digits, '-' and '.' "
     "that starts with a letter, or a dotted IPv4 address of four decimal numbers 0-255 without leading zeros) in "
     "line "},
    {"socks5://127.0.0.1:17001/alice:s3cret@127.0.0.1:1080x", false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // The user part written as URLs write it: refused, nothing printed
    // behind the scheme.
    {"socks5://user:S3cretPw@proxy.example:1080/", false,
     "RuntimeError:Invalid proxy: socks5:// (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks5://user:S3cretPw@proxy.example:1080/10.0.0.1:17001", true,
     "RuntimeError:Invalid port: socks5:// (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks4://user:S3cretPw@10.0.0.2:1080/10.0.0.1:17001", false,
     "RuntimeError:Invalid port: socks4:// (expected "
     "socks4://host:port/[user@]proxyhost:proxyport) in line "},
    {"tcp://user:S3cretPw@10.0.0.1:17001/", false,
     "RuntimeError:Invalid port: tcp:// (expected tcp://host:port) in line "},
    // A password of digits and a '/' reads as the front's port: nothing
    // behind it printed.
    {"tcp://user:17001/Zq8c@10.0.0.1:17001/", false,
     "RuntimeError:Invalid location: tcp://user:17001/ (expected tcp://host:port) in line "},
    {"socks5://user:2024/Zq8b@127.0.0.1:1080x/10.0.0.1:17001", true,
     "RuntimeError:Invalid proxy: socks5://user:2024/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // A proxied address that lost its '@': nothing behind the front, through
    // either call.
    {"socks5://127.0.0.1:1/user:SECRETpw", false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:1/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks5://127.0.0.1:1/user:SECRETpw", true,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:1/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    // A SOCKS5 user name or password that no negotiation could send.
    {kPassword255.c_str(), false, ""},
    {kUser256.c_str(), false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport, the proxy user name and password at most 255 bytes "
     "each) in line "},
    {kPassword256.c_str(), true,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport, the proxy user name and password at most 255 bytes "
     "each) in line "},
    // Nor a password without a user name (it would be dropped).
    {"socks5://127.0.0.1:17001/:s3cret@127.0.0.1:1080", false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport, a proxy user name with the password) in line "},
    {"socks5://127.0.0.1:17001/:s3cret@127.0.0.1:1080", true,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport, a proxy user name with the password) in line "},
    // Nothing behind the proxy's port.
    {"socks5://127.0.0.1:17001/alice:s3cret@127.0.0.1:1080/x", false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
     "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
    {"socks4a://127.0.0.1:17001/127.0.0.1:1080/", true,
     "RuntimeError:Invalid proxy: socks4a://127.0.0.1:17001/ (expected "
     "socks4a://host:port/[user@]proxyhost:proxyport) in line "},
    // A SOCKS4 user id the negotiation sends whole; no password.
    {"socks4://127.0.0.1:17001/alice@127.0.0.1:1080", false, ""},
    {kUserId253.c_str(), true, ""},
    {kUserId254.c_str(), false,
     "RuntimeError:Invalid proxy: socks4a://127.0.0.1:17001/ (expected "
     "socks4a://host:port/[user@]proxyhost:proxyport, the proxy user id at most 253 bytes) in line "},
    {"socks4://127.0.0.1:17001/alice:s3cret@127.0.0.1:1080", false,
     "RuntimeError:Invalid proxy: socks4://127.0.0.1:17001/ (expected "
     "socks4://host:port/[user@]proxyhost:proxyport, no proxy password (socks4 carries a user id only)) in line "},
    {"socks4a://127.0.0.1:17001/alice:s3cret@127.0.0.1:1080", true,
     "RuntimeError:Invalid proxy: socks4a://127.0.0.1:17001/ (expected "
     "socks4a://host:port/[user@]proxyhost:proxyport, no proxy password (socks4a carries a user id only)) in "
     "line "},
    // A host name no lookup could take.
    {"tcp://a234567890123456789012345678901234567890123456789012345678901234.example:17001", false,
     "RuntimeError:Invalid host: tcp://a234567890123456789012345678901234567890123456789012345678901234.example:17001 "
     "(expected tcp://host:port, the host name at most 253 characters long, each of its labels (the parts between "
     "dots) at most 63) in line "},
};

// The text with '%' replaced by the forms this library serves, '#' by the
// forms of a host.
std::string Expand(const char* text)
{
    std::string out;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c == '%')
            out += kForms;
        else if (*c == '#')
            out += kHostForms;
        else
            out += *c;
    }
    return out;
}

void RegisterAndEnd(const TAddressCase& c, const std::string& flowPrefix)
{
    kqtest::StdoutToStderr();
    CWevoTraderApiImpl* api = CWevoTraderApiImpl::Create(flowPrefix.c_str(), &CreateWevoUserApi);
    if (api == nullptr)
        _exit(3);
    std::string address = c.address;
    if (c.nameServer)
        api->RegisterNameServer(&address[0]);
    else
        api->RegisterFront(&address[0]);
    fputs("registered\n", stderr);
    fflush(stderr);
    _exit(0);
}

void PrintTo(const TAddressCase& c, std::ostream* out)
{
    *out << (c.nameServer ? "name server " : "front ") << '"' << c.address << '"';
}

class TraderApiAddressDeathTest : public ::testing::TestWithParam<TAddressCase>
{
};

TEST_P(TraderApiAddressDeathTest, JudgedAtRegistration)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TAddressCase& c = GetParam();
    CTempDir dir;
    if (c.said[0] == '\0') {
        EXPECT_EXIT(RegisterAndEnd(c, dir.Prefix()), ::testing::ExitedWithCode(0), kqtest::ExactText("registered\n"));
    } else {
        EXPECT_EXIT(RegisterAndEnd(c, dir.Prefix()), ::testing::ExitedWithCode(1),
                    "^" + kqtest::LiteralText(Expand(c.said)) + ".*ServiceName\n$");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TraderApiAddressDeathTest, ::testing::ValuesIn(kAddressCases));

// A proxy's user name or password with an '@', through both registrations:
// not a letter of either is printed, at the refusal or at a connect.
class TraderApiAtSignDeathTest : public ::testing::TestWithParam<kqtest::TAtSignParam>
{
};

TEST_P(TraderApiAtSignDeathTest, PrintsNothingOfTheUserOrThePassword)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CTempDir dir;
    kqtest::ExpectAtSignRegistration(
        GetParam(), [&] { return CWevoTraderApiImpl::Create(dir.Prefix().c_str(), &CreateWevoUserApi); });
}

INSTANTIATE_TEST_SUITE_P(Table, TraderApiAtSignDeathTest,
                         ::testing::Combine(::testing::ValuesIn(kqtest::kAtSignCases), ::testing::Bool()));

} // namespace
