/*
 * Gives a test two connected stream sockets and closes them again. On POSIX one socketpair call
 * makes both ends. On Windows a loopback listener accepts the client's connection and is then
 * closed. Both slots start at -1, and a failed make or CloseSocketPair leaves -1 wherever no end
 * is open.
 */
#include "support/SocketPair.h"

#include "platform/SocketApi.h"

#include <cstring>

namespace kqtest {

#ifndef _WIN32

bool StreamSocketPair(int fds[2])
{
    fds[0] = fds[1] = -1;
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

#else

bool StreamSocketPair(int fds[2])
{
    fds[0] = fds[1] = -1;
    int listener = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener < 0)
        return false;
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // The memset leaves port 0, so bind lets the system pick a free port. getsockname then reads
    // that port back into address for connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bool made = bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0 &&
                getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length) == 0 &&
                listen(listener, 9) == 0;
    int client = -1;
    if (made) {
        client = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        made = client >= 0 && connect(client, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    }
    // Another program may connect to the port first: only the client's own
    // connection is taken.
    int server = made ? SocketAcceptFrom(listener, client, 8) : -1;
    // The listener is closed on every path: only the two connected ends are kept.
    CloseSocket(listener);
    if (made && server >= 0) {
        int on = 1;
        SocketSetOption(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        SocketSetOption(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        fds[0] = server;
        fds[1] = client;
        return true;
    }
    // On failure each end opened so far is closed, so no descriptor is left open.
    if (client >= 0)
        CloseSocket(client);
    if (server >= 0)
        CloseSocket(server);
    return false;
}

#endif

void CloseSocketPair(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0)
            CloseSocket(fds[i]);
        fds[i] = -1;
    }
}

} // namespace kqtest
