#include "platform/SocketApi.h"

#include <cstring>

namespace {

// Whether two socket addresses (IPv4 or IPv6) name the same port and host.
bool SameEndpoint(const struct sockaddr_storage& a, const struct sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const struct sockaddr_in* x = reinterpret_cast<const struct sockaddr_in*>(&a);
        const struct sockaddr_in* y = reinterpret_cast<const struct sockaddr_in*>(&b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const struct sockaddr_in6* x = reinterpret_cast<const struct sockaddr_in6*>(&a);
        const struct sockaddr_in6* y = reinterpret_cast<const struct sockaddr_in6*>(&b);
        return x->sin6_port == y->sin6_port && memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(x->sin6_addr)) == 0;
    }
    return false;
}

} // namespace

int SocketAcceptFrom(int listener, int client, int maxOthers)
{
    struct sockaddr_storage own;
    memset(&own, 0, sizeof(own));
    socklen_t ownLength = sizeof(own);
    if (getsockname(client, reinterpret_cast<struct sockaddr*>(&own), &ownLength) != 0)
        return -1;
    for (int others = 0; others <= maxOthers; others++) {
        struct sockaddr_storage peer;
        memset(&peer, 0, sizeof(peer));
        socklen_t peerLength = sizeof(peer);
        int accepted = SocketAccept(listener, reinterpret_cast<struct sockaddr*>(&peer), &peerLength);
        if (accepted < 0)
            return -1;
        if (SameEndpoint(peer, own))
            return accepted;
        CloseSocket(accepted);
    }
    return -1;
}
