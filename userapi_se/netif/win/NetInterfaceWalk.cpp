/*
 * Adapts the platform layer's address list to the interface walk. Each visit sees one address with
 * its adapter's name, up and loopback flags, and MAC, with the address text in a buffer that lasts
 * only for that visit.
 */
#include "userapi_se/netif/NetInterfaceWalk.h"

#include "platform/NetworkInterfaces.h"

#include <cstring>
#include <vector>

// Windows: the adapter list of the platform layer, one entry per address,
// each with its adapter's MAC (there are no separate link entries).
bool WalkNetInterfaces(const std::function<bool(const TNetInterfaceEntry&)>& visit)
{
    std::vector<TInterfaceAddress> list;
    if (!ListInterfaceAddresses(&list))
        return false;
    for (const TInterfaceAddress& it : list) {
        char text[INET6_ADDRSTRLEN + 1] = {};
        // Any family other than AF_INET is read as IPv6.
        const void* raw =
            it.family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&it.address)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&it.address)->sin6_addr);
        TNetInterfaceEntry entry = {};
        entry.name = it.name.c_str();
        entry.flags = (it.up ? IFF_UP : 0) | (it.loopback ? IFF_LOOPBACK : 0);
        entry.family = it.family;
        // A failed conversion leaves the address null.
        entry.address = inet_ntop(it.family, raw, text, sizeof(text)) != nullptr ? text : nullptr;
        entry.hardwareAddress = nullptr;
        entry.hardwareAddressLength = 0;
        memcpy(entry.mac, it.mac, sizeof(entry.mac));
        if (!visit(entry))
            break;
    }
    return true;
}
