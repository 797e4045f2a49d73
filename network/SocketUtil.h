#ifndef KQ_NETWORK_SOCKETUTIL_H
#define KQ_NETWORK_SOCKETUTIL_H

#include "platform/SocketApi.h"

#include <cstddef>
#include <string>

// Small helpers around the socket calls shared by the TCP client and the
// connecter manager. -1 is the only invalid descriptor.

// A socket of the library never sits on descriptors 0 to 2: the reactor's
// handlers report "no descriptor" as 0, so a socket there would never be
// read (a process may have closed its standard input). These make and
// accept sockets as socket() and accept() do, then move a descriptor below
// 3 up (close-on-exec); -1 when that fails.
int CreateSocket(int domain, int type, int protocol);
int AcceptSocket(int listener, struct sockaddr* address, socklen_t* length);
// Moves a descriptor below 3 to the lowest free one from 3 up, closing the
// old one; any other descriptor is returned as it is.
int KeepAboveStandardDescriptors(int fd);

// Switches the descriptor to non-blocking mode; false on failure.
bool SetSocketNonBlocking(int socket);
// Sets an integer socket option to 1; false on failure.
bool SetSocketOptionOn(int socket, int level, int option);

enum TResolveResult
{
    RESOLVE_OK = 0,
    RESOLVE_LOOKUP_FAILED = 1, // the name lookup failed
    RESOLVE_NO_ADDRESS = 2,    // the lookup gave no address
    RESOLVE_BAD_ADDRESS = 3,   // a dotted address that does not parse
};

// Whether the text is a host name as an IPv4 host may be written: it
// starts with a letter and holds only letters, digits, hyphens and dots,
// with no empty label (a final dot aside). A text that starts with a digit
// is never a name: it must be a dotted address (ParseIPv4Text).
bool IsHostName(const char* text);
// Whether the text is an IPv4 host: a host name or a dotted address.
bool IsIPv4HostText(const char* text);
// The form of a host name, for diagnostics: "a name of letters, ...".
extern const char kHostNameForm[];
// The accepted forms of an IPv4 host, for diagnostics.
extern const char kIPv4HostForms[];
// Whether a host text keeps the limits of a name the resolver can look up:
// at most 253 characters (a final dot aside), and at most 63 in each label
// (the parts between dots). A longer name fails every lookup.
bool IsHostNameWithinLimits(const char* text);
// Those limits, for diagnostics: "name at most 253 characters long, ...".
extern const char kHostNameLimits[];
// The longest SOCKS5 user name or password: each goes with a one-byte
// length.
const size_t kMaxSocks5Credential = 255;
// The longest SOCKS4 user id: the request's first part (its 8-byte header,
// the id and the id's zero byte) goes out in at most 262 bytes.
const size_t kMaxSocks4UserId = 253;

// IPv4: a host name is looked up (first address of the answer); a dotted
// address is read as such and never looked up; any other text is refused.
// The port goes in in network byte order; one outside 0-65535 is refused.
// On failure *cause (when given) says why: the resolver's own text, or what
// is wrong with the host or port.
TResolveResult ResolveIPv4(const char* host, int port, struct sockaddr_in* address, std::string* cause = nullptr);
// IPv6: getaddrinfo for family AF_INET6 and stream sockets with the port as
// decimal text; the first answer is taken. A port outside 0-65535 is
// refused.
TResolveResult ResolveIPv6(const char* host, int port, struct sockaddr_in6* address, std::string* cause = nullptr);

// Whether a port can be connected to (1 to 65535).
bool IsConnectablePort(int port);
// The cause for a port that cannot be: "port N is outside 1-65535".
std::string PortOutOfRangeText(int port);

class CServiceName;

// The address a front's socket connects to: for IPv4 the proxy's when the
// name has one (the front's port is checked then as well: the proxy would
// be asked for it modulo 65536), else the host's. An IPv4 port must be
// 1-65535; IPv6 takes 0 as well. On failure one line on standard error says
// which address and why, and the answer is false.
bool ResolveConnectAddress(const CServiceName& name, struct sockaddr_storage* address, socklen_t* length);

// Whether a socket whose connect was started has really connected: no
// pending socket error and a peer address. When it has not, *error (when
// given) takes the reason as an error number (the pending error, which
// this reads and so clears; ENOTCONN without one).
bool IsSocketConnected(int socket, int* error = nullptr);

// Whether a connected socket is connected to itself: its local address is
// its peer address (same family, address and port). Linux completes a
// connect to a port nobody listens on that way when it picks that very port
// as the socket's own (a simultaneous open with itself, possible when the
// port lies in the ephemeral range). Such a socket reads back what it writes:
// it is no peer, and its connect counts as failed.
bool IsSelfConnected(int socket);
// The cause said for such a connect.
extern const char kSelfConnectedCause[];

enum TConnectResult
{
    CONNECT_OK = 0,
    CONNECT_FAILED = 1,    // refused, unreachable, or any other error
    CONNECT_TIMED_OUT = 2, // still pending after the wait
};

// Connects a non-blocking socket and waits up to timeoutMs for the connect
// to finish (a wait interrupted by a signal goes on). The socket is left
// open whatever the result; the caller closes it on failure. An abandoned
// connect round (CConnectAbandonWatch) ends the wait as CONNECT_FAILED.
TConnectResult ConnectAndWait(int socket, const struct sockaddr* address, socklen_t length, int timeoutMs);

#endif
