#ifndef KQ_USERAPI_SE_NETINTERFACEWALK_H
#define KQ_USERAPI_SE_NETINTERFACEWALK_H

// The one walk over the machine's network interfaces (getifaddrs) for the
// terminal information, the local MAC address of a session and the
// multicast receiver's interfaces.

#include "platform/SocketApi.h"

#ifdef _WIN32
#ifndef IFF_UP
#define IFF_UP 0x1
#endif
#ifndef IFF_LOOPBACK
#define IFF_LOOPBACK 0x4
#endif
#else
#include <net/if.h>
#endif

#include <functional>

// One entry of the interface list, valid during the visit only.
// Thread: any thread; each walk reads a list of its own.
struct TNetInterfaceEntry
{
    const char* name;                     // never null
    unsigned int flags;                   // IFF_*
    int family;                           // of the address; AF_UNSPEC for an entry without one
    const char* address;                  // AF_INET or AF_INET6 as text; null otherwise
    const unsigned char* hardwareAddress; // AF_PACKET: the link address; null otherwise
    int hardwareAddressLength;            // of hardwareAddress (sll_halen); 0 otherwise
    unsigned char mac[6];                 // the interface's first packet entry's address, zeros without one
};

// Visits every entry with a name, in the kernel's order, until visit
// returns false. false when the list cannot be read.
bool WalkNetInterfaces(const std::function<bool(const TNetInterfaceEntry&)>& visit);

#endif
