// The MAC text of a login comes from the address of the session's socket.

#include "tests/userapi_engine/UserApiTestSupport.h"

#include "channelprotocol/CSession.h"
#include "platform/SocketApi.h"
#include "support/FakeChannel.h"

TEST(UserApiLocalAddressTest, TheMacLookupUsesTheAddressTheSessionCameUpWith)
{
    CTempDir dir;
    CTestUserApi* api = new CTestUserApi(dir.Prefix().c_str(), new CSelectReactor());
    // The session's socket, on the loopback address that an adapter carries.
    int socketFd = SocketOpen(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GT(socketFd, 2);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    CSession* session = api->CreateSession(new kqtest::FakeChannel(CHANNEL_TYPE_STREAM, socketFd), 0);
    api->OnSessionConnected(session);
    char mac[64];
    memset(mac, 0, sizeof(mac));
    EXPECT_EQ(api->GetLocalMacAddress(mac), 0);
    EXPECT_EQ(strlen(mac), 17u);

    // The descriptor's number now names a socket without an address, as
    // when the session's socket has been closed and the number reused: the
    // lookup still finds the adapter of the session's own address. (Windows
    // cannot put another socket under a handle's number: there the number
    // names no socket at all.)
#ifdef _WIN32
    ASSERT_EQ(CloseSocket(socketFd), 0);
#else
    int unbound = SocketOpen(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unbound, 0);
    ASSERT_EQ(dup2(unbound, socketFd), socketFd);
#endif
    memset(mac, 0, sizeof(mac));
    EXPECT_EQ(api->GetLocalMacAddress(mac), 0);
    EXPECT_EQ(strlen(mac), 17u);
    api->Release();
#ifndef _WIN32
    CloseSocket(unbound);
    CloseSocket(socketFd);
#endif
}
