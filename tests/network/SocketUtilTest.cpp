#include "network/SocketUtil.h"
#include "platform/SocketApi.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"

#include <gtest/gtest.h>


using kqtest::CLoopbackListener;

namespace {

// A socket connected to itself (local address == peer address) is told
// apart from both ends of a real loopback connection and from a socket that
// is not connected at all.
TEST(SelfConnection, OnlyASocketConnectedToItselfIsOne)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6);
        if (ipv6 && !kqtest::LoopbackIPv6Available())
            continue;
        int port = 0;
        int self = kqtest::ConnectToItself(ipv6, &port);
        ASSERT_NE(-1, self);
        EXPECT_TRUE(IsSocketConnected(self));
        EXPECT_TRUE(IsSelfConnected(self));
        CloseSocket(self);

        CLoopbackListener front(CLoopbackListener::LISTENING, ipv6);
        struct sockaddr_storage address;
        socklen_t length = kqtest::LoopbackAddress(ipv6, front.Port(), &address);
        int client = SocketOpen(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, connect(client, reinterpret_cast<struct sockaddr*>(&address), length));
        int accepted = front.Accept(kqtest::kWaitCapMs);
        ASSERT_NE(-1, accepted);
        EXPECT_FALSE(IsSelfConnected(client));
        EXPECT_FALSE(IsSelfConnected(accepted));
        CloseSocket(accepted);
        CloseSocket(client);

        int unconnected = SocketOpen(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        EXPECT_FALSE(IsSelfConnected(unconnected));
        CloseSocket(unconnected);
        EXPECT_FALSE(IsSelfConnected(-1));
    }
}

} // namespace
