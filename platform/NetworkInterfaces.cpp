/*
 * Lists the machine's IPv4 and IPv6 addresses from one getifaddrs list, giving each its up and
 * loopback flags and the hardware address from the packet entry with the same interface name; the
 * multicast bind address is the group itself.
 */
#include "platform/NetworkInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <cstring>

namespace {

void FindMac(struct ifaddrs* list, const char* name, unsigned char* mac)
{
    // Zeroed first, so an interface without a packet entry keeps an all-zero mac.
    memset(mac, 0, 6);
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET || it->ifa_name == nullptr ||
            strcmp(it->ifa_name, name) != 0)
            continue;
        const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
        // Copies at most 6 bytes, fewer when the hardware address is shorter; the first matching
        // entry wins.
        memcpy(mac, ll->sll_addr, ll->sll_halen < 6 ? ll->sll_halen : 6);
        return;
    }
}

} // namespace

bool ListInterfaceAddresses(std::vector<TInterfaceAddress>* addresses)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr)
            continue;
        int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        TInterfaceAddress entry;
        entry.name = it->ifa_name;
        entry.family = family;
        memset(&entry.address, 0, sizeof(entry.address));
        // Only the family's own sockaddr size is copied, so the rest of the storage stays zeroed.
        memcpy(&entry.address, it->ifa_addr,
               family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6));
        entry.up = (it->ifa_flags & IFF_UP) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        FindMac(list, it->ifa_name, entry.mac);
        addresses->push_back(entry);
    }
    freeifaddrs(list);
    return true;
}

struct in_addr MulticastBindAddress(struct in_addr group)
{
    return group;
}
