#include "userapi_se/netif/NetInterfaceWalk.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

// The loopback interface is on every machine the tests run on: its IPv4
// entry comes with its name, its flags and its address as text.
TEST(NetInterfaceWalk, VisitsTheLoopbackAddressAsText)
{
    bool found = false;
    ASSERT_TRUE(WalkNetInterfaces([&found](const TNetInterfaceEntry& e) {
        EXPECT_NE(nullptr, e.name);
        if (e.family == AF_INET && e.address != nullptr && std::string(e.address) == "127.0.0.1") {
            found = true;
            EXPECT_NE(0u, e.flags & IFF_LOOPBACK);
        }
        if (e.family != AF_INET && e.family != AF_INET6) {
            EXPECT_EQ(nullptr, e.address);
        }
        if (e.hardwareAddress == nullptr) {
            EXPECT_EQ(0, e.hardwareAddressLength);
        }
        return true;
    }));
    EXPECT_TRUE(found);
}

TEST(NetInterfaceWalk, StopsWhenTheVisitSaysSo)
{
    int visits = 0;
    ASSERT_TRUE(WalkNetInterfaces([&visits](const TNetInterfaceEntry&) {
        ++visits;
        return false;
    }));
    EXPECT_EQ(1, visits);
}

} // namespace
