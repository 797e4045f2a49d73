#include "network/SocketUtil.h"
#include "platform/SocketApi.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>


namespace {

// The one non-blocking connect of the TCP and SOCKS clients, against the
// three kinds of loopback peer. The stalled peer's wait is 0 ms: the connect
// stays pending, and no time is measured.
TEST(ConnectAndWait, ResultPerPeer)
{
    struct TCase
    {
        const char* name;
        kqtest::CLoopbackListener::TKind kind;
        int waitMs;
        TConnectResult expected;
    };
    const TCase cases[] = {
        {"listening", kqtest::CLoopbackListener::LISTENING, 5000, CONNECT_OK},
        {"closed", kqtest::CLoopbackListener::CLOSED, 5000, CONNECT_FAILED},
        {"stalled", kqtest::CLoopbackListener::STALLED, 0, CONNECT_TIMED_OUT},
    };
    for (const TCase& c : cases) {
        kqtest::CLoopbackListener peer(c.kind);
        struct sockaddr_storage address;
        socklen_t length = kqtest::LoopbackAddress(false, peer.Port(), &address);
        int sock = CreateSocket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        ASSERT_TRUE(SetSocketNonBlocking(sock));
        EXPECT_EQ(c.expected, ConnectAndWait(sock, reinterpret_cast<struct sockaddr*>(&address), length, c.waitMs))
            << c.name;
        CloseSocket(sock);
    }
}

} // namespace
