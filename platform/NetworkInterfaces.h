#ifndef KQ_PLATFORM_NETWORKINTERFACES_H
#define KQ_PLATFORM_NETWORKINTERFACES_H

#include "platform/SocketApi.h"

#include <string>
#include <vector>

// One address of a network interface, in the system's order.
// Thread: plain data; the thread that listed it.
struct TInterfaceAddress
{
    std::string name; // the interface's name (Linux) or adapter name (Windows)
    int family;       // AF_INET or AF_INET6
    struct sockaddr_storage address;
    bool up;
    bool loopback;
    unsigned char mac[6]; // zeros when the interface has none
};

// The IPv4 and IPv6 addresses of the machine's adapters, through
// GetAdaptersAddresses: the list the Windows interface walk reads (the Linux
// walk reads getifaddrs itself, so there is no Linux version). False when
// the system refuses the list.
bool ListInterfaceAddresses(std::vector<TInterfaceAddress>* addresses);

// The address a multicast receiver binds to: Linux binds to the group (a
// socket bound to a unicast address receives no multicast); Windows refuses
// a bind to a group address, so it binds to any address and the group is
// told apart by the membership and the sender check.
struct in_addr MulticastBindAddress(struct in_addr group);

#endif
