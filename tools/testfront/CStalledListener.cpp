#include "tools/testfront/CStalledListener.h"

#include "platform/SocketApi.h"

#include <cerrno>
#include <cstring>

namespace {
socklen_t LoopbackAddress(bool ipv6, int port, sockaddr_storage* storage)
{
    memset(storage, 0, sizeof(*storage));
    if (ipv6) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in6);
    }
    sockaddr_in* a = reinterpret_cast<sockaddr_in*>(storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in);
}

int BoundPort(int fd, bool ipv6)
{
    sockaddr_storage bound;
    socklen_t len = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return 0;
    return ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}
} // namespace

CStalledListener::CStalledListener(bool ipv6) : m_ipv6(ipv6), m_listenFd(-1), m_port(0)
{
}

CStalledListener::~CStalledListener()
{
    Stop();
}

bool CStalledListener::Start()
{
    int family = m_ipv6 ? AF_INET6 : AF_INET;
    m_listenFd = SocketOpen(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    sockaddr_storage addr;
    socklen_t len = LoopbackAddress(m_ipv6, 0, &addr);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_listenFd, 0) != 0) {
        Stop();
        return false;
    }
    m_port = BoundPort(m_listenFd, m_ipv6);
    len = LoopbackAddress(m_ipv6, m_port, &addr);
    // Fill the accept queue: connect until a connect no longer completes.
    for (int i = 0; i < 8; ++i) {
        int fd = SocketOpen(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        m_fillers.push_back(fd);
        if (!SocketSetNonBlocking(fd))
            break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0)
            continue;
        if (!IsConnectPending(SocketLastError()))
            break;
        TSocketWait p{fd, kSocketWritable, 0};
        if (SocketWait(&p, 1, 200) == 0)
            return true; // this one stalls: the queue is full
    }
    return true;
}

void CStalledListener::Stop()
{
    for (int fd : m_fillers)
        CloseSocket(fd);
    m_fillers.clear();
    if (m_listenFd >= 0)
        CloseSocket(m_listenFd);
    m_listenFd = -1;
}

std::string CStalledListener::GetAddress() const
{
    return (m_ipv6 ? "tcp6://::1:" : "tcp://127.0.0.1:") + std::to_string(m_port);
}

int CStalledListener::UnusedPort(bool ipv6)
{
    int fd = SocketOpen(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_storage addr;
    socklen_t len = LoopbackAddress(ipv6, 0, &addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0)
        port = BoundPort(fd, ipv6);
    CloseSocket(fd);
    return port;
}
