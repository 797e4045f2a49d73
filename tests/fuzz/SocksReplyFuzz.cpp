// libFuzzer target for the SOCKS reply handling: the input's first byte
// picks the negotiation (SOCKS4, SOCKS4a, SOCKS5 without and with user and
// password), the rest is what the proxy answers, written in advance to the
// other end of a socket pair, which then closes its sending side.

#include "socksnetwork/SocksNegotiation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    int bufferSize = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    while (written < size - 1) {
        ssize_t n = send(fds[1], data + 1 + written, size - 1 - written, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);

    SocksResetLast();
    int result;
    switch (data[0] % 4) {
    case 0:
        result = Socks4Connect(fds[0], "user", "127.0.0.1", 17001, false, 1000);
        break;
    case 1:
        result = Socks4Connect(fds[0], "user", "front.example", 17001, true, 1000);
        break;
    case 2:
        result = Socks5Connect(fds[0], "", "", "front.example", 17001, 1000);
        break;
    default:
        result = Socks5Connect(fds[0], "user", "password", "127.0.0.1", 17001, 1000);
        break;
    }
    if (result < SOCKS_OK || result > SOCKS_READ_EXCEPTION)
        abort();
    if (strlen(SocksLastMessage()) >= static_cast<size_t>(kSocksMessageSize))
        abort();
    close(fds[0]);
    close(fds[1]);
    return 0;
}
