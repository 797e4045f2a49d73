/*
 * Walks the getifaddrs list and turns each named entry into a TNetInterfaceEntry. Its address text
 * lives in a per-entry buffer and its hardware pointer points into the list; both are valid only
 * until the visitor returns. Each entry also gets its interface's MAC from a second scan of the
 * same list.
 */
#include "userapi_se/netif/NetInterfaceWalk.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// The MAC address of the named interface: the first packet-family entry's
// link address (at most 6 bytes), zeros when there is none.
void FindInterfaceMac(const struct ifaddrs* list, const char* name, unsigned char* mac)
{
    memset(mac, 0, 6);
    for (const struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET || it->ifa_name == nullptr ||
            strcmp(it->ifa_name, name) != 0)
            continue;
        const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
        // An sll_halen shorter than 6 leaves the remaining bytes at zero, and a longer one is cut
        // to 6.
        memcpy(mac, ll->sll_addr, ll->sll_halen < 6 ? ll->sll_halen : 6);
        return;
    }
}

} // namespace

bool WalkNetInterfaces(const std::function<bool(const TNetInterfaceEntry&)>& visit)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_name == nullptr)
            continue;
        TNetInterfaceEntry entry;
        entry.name = it->ifa_name;
        entry.flags = it->ifa_flags;
        // An entry without an address gets AF_UNSPEC, so none of the branches below reads it.
        entry.family = it->ifa_addr != nullptr ? it->ifa_addr->sa_family : AF_UNSPEC;
        entry.address = nullptr;
        entry.hardwareAddress = nullptr;
        entry.hardwareAddressLength = 0;
        char text[INET6_ADDRSTRLEN + 1] = {};
        if (entry.family == AF_INET) {
            const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr)
                entry.address = text;
        } else if (entry.family == AF_INET6) {
            const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)) != nullptr)
                entry.address = text;
        } else if (entry.family == AF_PACKET) {
            const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
            entry.hardwareAddress = ll->sll_addr;
            entry.hardwareAddressLength = ll->sll_halen;
        }
        // This is a full scan for each entry, so the walk's cost grows with the square of the list
        // length.
        FindInterfaceMac(list, it->ifa_name, entry.mac);
        if (!visit(entry))
            break;
    }
    // The list is freed whether or not visit stopped early; true means only that the list was
    // read.
    freeifaddrs(list);
    return true;
}
