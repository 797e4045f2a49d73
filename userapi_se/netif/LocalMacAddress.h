#ifndef KQ_USERAPI_SE_LOCALMACADDRESS_H
#define KQ_USERAPI_SE_LOCALMACADDRESS_H

// The MAC address a login reports: that of the interface holding the local
// address of the session's socket.

#include "platform/SocketApi.h"

// Writes the MAC address as "XX:XX:XX:XX:XX:XX" into pszMac (at least 18
// bytes). local: the session socket's local address, or null when there is
// none. An IPv6 address takes the MAC of the running interface holding it,
// else that of the last running IPv6 interface, else zeros; 0 (-1 when the
// address cannot be written as text). Otherwise the IPv4 address (127.0.0.1
// without one) is looked up among the IPv4 interfaces: 0 when one holds it,
// -1 when none does (pszMac then holds the last IPv4 interface's MAC) or the
// interface list cannot be read.
int FindLocalMacAddress(const sockaddr_storage* local, char* pszMac);

#endif
