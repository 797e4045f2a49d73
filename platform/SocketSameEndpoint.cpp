/*
 * Compares two socket addresses by family, port and host only, for SocketAcceptFromWith to tell
 * the client's own connection from others; the other IPv6 fields, such as flow info and scope id,
 * play no part.
 */
#include "platform/SocketApi.h"

#include <cstring>

bool SocketSameEndpoint(const struct sockaddr_storage& a, const struct sockaddr_storage& b)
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
    // Any other family, Unix-domain addresses included, never matches, even with itself.
    return false;
}
