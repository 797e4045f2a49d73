#include "support/LoopbackListener.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kqtest {

socklen_t LoopbackAddress(bool ipv6, int port, struct sockaddr_storage* address)
{
    // Zeroing the whole storage clears sin6_flowinfo, sin6_scope_id and sin_zero. The returned
    // length is that of the family's own struct, not of the storage, as bind and connect expect.
    memset(address, 0, sizeof(*address));
    if (ipv6) {
        struct sockaddr_in6* in6 = reinterpret_cast<struct sockaddr_in6*>(address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof(*in6);
    }
    struct sockaddr_in* in4 = reinterpret_cast<struct sockaddr_in*>(address);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof(*in4);
}

} // namespace kqtest

namespace {

using kqtest::LoopbackAddress;

int BindLoopback(bool ipv6, bool shared, int* port)
{
    int fd = SocketOpen(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Address reuse is set only for RESERVED, so that a later listener with reuse can bind the
    // same port.
    if (shared && SocketSetOption(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        CloseSocket(fd);
        return -1;
    }
    struct sockaddr_storage address;
    // Port 0 makes the kernel choose a free port, which getsockname reads back below.
    socklen_t length = LoopbackAddress(ipv6, 0, &address);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        CloseSocket(fd);
        return -1;
    }
    length = sizeof(address);
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    *port = ipv6 ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port)
                 : ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
    return fd;
}

// Starts a connect to the loopback port and waits up to timeoutMs for it
// to complete; the descriptor (connected or still connecting).
int ConnectLoopback(bool ipv6, int port, int timeoutMs, bool* connected)
{
    int fd = SocketOpen(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // Non-blocking, so a connect into a full backlog returns at once instead of hanging the
    // constructor.
    SocketSetNonBlocking(fd);
    struct sockaddr_storage address;
    socklen_t length = LoopbackAddress(ipv6, port, &address);
    *connected = connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0;
    if (!*connected) {
        TSocketWait pfd = {fd, kSocketWritable, 0};
        // On a timeout *connected stays false, but the socket is still returned.
        if (SocketWait(&pfd, 1, timeoutMs) > 0) {
            int error = 0;
            socklen_t errorLength = sizeof(error);
            SocketGetOption(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength);
            *connected = error == 0;
        }
    }
    return fd;
}

} // namespace

namespace kqtest {

CLoopbackListener::CLoopbackListener(TKind kind, bool ipv6, int backlog) : m_nFd(-1), m_nPort(0)
{
    m_nFd = BindLoopback(ipv6, kind == RESERVED, &m_nPort);
    // Written before the failure check, so a failed bind leaves the address with port 0.
    snprintf(m_address, sizeof(m_address), ipv6 ? "tcp6://::1:%d" : "tcp://127.0.0.1:%d", m_nPort);
    if (m_nFd < 0 || kind == CLOSED || kind == RESERVED)
        return;
    if (kind == LISTENING) {
        listen(m_nFd, backlog);
        return;
    }
    // Backlog 0 keeps one connection; fill it until a connect hangs, so the
    // kernel drops every further handshake while nobody accepts.
    listen(m_nFd, 0);
    // At most 8 fillers. The first connect that does not finish within 100 ms ends the loop and is
    // kept too.
    for (int i = 0; i < 8; i++) {
        bool connected = false;
        int fd = ConnectLoopback(ipv6, m_nPort, 100, &connected);
        m_fillers.push_back(fd);
        if (!connected)
            break;
    }
}

CLoopbackListener::~CLoopbackListener()
{
    for (int fd : m_fillers)
        CloseSocket(fd);
    if (m_nFd >= 0)
        CloseSocket(m_nFd);
}

int CLoopbackListener::Accept(int timeoutMs)
{
    // Polling first means a listener with nothing pending returns -1 after timeoutMs instead of
    // blocking in accept.
    if (!HasPending(timeoutMs))
        return -1;
    return SocketAccept(m_nFd, nullptr, nullptr);
}

bool CLoopbackListener::HasPending(int timeoutMs)
{
    TSocketWait pfd = {m_nFd, kSocketReadable, 0};
    return SocketWait(&pfd, 1, timeoutMs) > 0 && (pfd.revents & kSocketReadable) != 0;
}

bool LoopbackIPv6Available()
{
    int port = 0;
    // Binding alone shows whether ::1 is usable; nothing listens, and the socket is closed at
    // once.
    int fd = BindLoopback(true, false, &port);
    if (fd < 0)
        return false;
    CloseSocket(fd);
    return true;
}

} // namespace kqtest

namespace kqtest {

bool IsOpenSocket(int fd)
{
    int type = 0;
    socklen_t length = sizeof(type);
    // Asking for SO_TYPE succeeds only while the number still names a socket.
    return SocketGetOption(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

int ConnectToItself(bool ipv6, int* port)
{
    int fd = BindLoopback(ipv6, false, port);
    if (fd < 0)
        return -1;
    // Connecting from the bound socket itself: no listener on the port.
    struct sockaddr_storage address;
    socklen_t length = LoopbackAddress(ipv6, *port, &address);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        // A failed self-connect closes the socket, so the caller gets -1 and no open descriptor.
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

} // namespace kqtest
