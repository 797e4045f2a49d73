/*
 * Finds the MAC address for a session's local address by walking the network interfaces. An IPv6
 * address is matched through a table of running IPv6 addresses, and an IPv4 address by scanning
 * the IPv4 entries until one carries it.
 */
#include "userapi_se/netif/LocalMacAddress.h"

#include "userapi_se/netif/NetInterfaceWalk.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

void FormatMac(char* out, const unsigned char* mac)
{
    snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void CopyMac(char* destination, const std::string& text)
{
    size_t length = text.size() < 17 ? text.size() : 17;
    memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

} // namespace

int FindLocalMacAddress(const sockaddr_storage* local, char* pszMac)
{
    if (local != nullptr && local->ss_family == AF_INET6) {
        char localText[INET6_ADDRSTRLEN + 1];
        if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(local)->sin6_addr, localText,
                      sizeof(localText)) == nullptr)
            return -1;
        // Keyed by address text, so a later entry with the same address replaces the earlier one.
        // If the list cannot be read the table stays empty, giving zeros and 0.
        std::map<std::string, std::string> byAddress;
        WalkNetInterfaces([&byAddress](const TNetInterfaceEntry& e) {
            if (e.family != AF_INET6 || !(e.flags & IFF_UP) || e.address == nullptr)
                return true;
            char macText[18];
            FormatMac(macText, e.mac);
            byAddress[e.address] = macText;
            return true;
        });
        auto found = byAddress.find(localText);
        // With no match, rbegin takes the MAC of the address that sorts last as text.
        if (found != byAddress.end())
            CopyMac(pszMac, found->second);
        else if (byAddress.empty())
            CopyMac(pszMac, "00:00:00:00:00:00");
        else
            CopyMac(pszMac, byAddress.rbegin()->second);
        return 0;
    }

    char localText[INET_ADDRSTRLEN + 1] = "127.0.0.1";
    if (local != nullptr && local->ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(local)->sin_addr, localText, sizeof(localText));
    int rc = -1;
    bool read = WalkNetInterfaces([&rc, pszMac, &localText](const TNetInterfaceEntry& e) {
        if (e.family != AF_INET)
            return true;
        // The MAC is written for every IPv4 entry, so with no match pszMac ends on the last one
        // visited. Returning false once rc is 0 stops the walk at the match.
        FormatMac(pszMac, e.mac);
        if (e.address != nullptr && strcmp(e.address, localText) == 0)
            rc = 0;
        return rc != 0;
    });
    return read ? rc : -1;
}
