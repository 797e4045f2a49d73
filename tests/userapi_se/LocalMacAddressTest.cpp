// The MAC address a login reports, found from the session's local address
// among the interfaces of this machine (the loopback interface, whose link
// address is all zeros, is on every machine the tests run on).

#include "userapi_se/netif/LocalMacAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

sockaddr_storage Address(int family, const char* text)
{
    sockaddr_storage address;
    std::memset(&address, 0, sizeof(address));
    address.ss_family = static_cast<sa_family_t>(family);
    void* at = family == AF_INET6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)
                                  : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr);
    EXPECT_EQ(inet_pton(family, text, at), 1) << text;
    return address;
}

TEST(LocalMacAddress, TheInterfaceHoldingTheSessionAddressGivesTheMac)
{
    struct TCase
    {
        const char* name;
        int family; // AF_UNSPEC: no session address
        const char* local;
        int result;
        const char* mac; // null: any 17-character MAC
    };
    const TCase cases[] = {
        {"no session address: the loopback address", AF_UNSPEC, nullptr, 0, "00:00:00:00:00:00"},
        {"an IPv4 address on the loopback interface", AF_INET, "127.0.0.1", 0, "00:00:00:00:00:00"},
        {"an IPv4 address no interface holds", AF_INET, "192.0.2.1", -1, nullptr},
        {"an IPv6 address: always a MAC", AF_INET6, "2001:db8::1", 0, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        sockaddr_storage local;
        if (c.family != AF_UNSPEC)
            local = Address(c.family, c.local);
        char mac[64];
        std::memset(mac, 'x', sizeof(mac));
        EXPECT_EQ(FindLocalMacAddress(c.family != AF_UNSPEC ? &local : nullptr, mac), c.result);
        ASSERT_EQ(std::strlen(mac), 17u);
        if (c.mac != nullptr) {
            EXPECT_STREQ(mac, c.mac);
        }
        for (int i = 2; i < 17; i += 3)
            EXPECT_EQ(mac[i], ':');
    }
}

} // namespace
