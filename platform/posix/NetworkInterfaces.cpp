#include "platform/NetworkInterfaces.h"

// The interface walk reads getifaddrs itself on Linux (userapi_se's
// NetInterfaceWalk); only the multicast bind address is platform-specific here.

struct in_addr MulticastBindAddress(struct in_addr group)
{
    return group;
}
