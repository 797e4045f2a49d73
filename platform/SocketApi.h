#ifndef KQ_PLATFORM_SOCKETAPI_H
#define KQ_PLATFORM_SOCKETAPI_H

// The socket interface of the libraries on both systems. The layers above
// include this header instead of the system's own socket headers and call
// the few functions below where Winsock and POSIX sockets differ (closing,
// the last error, option and data calls that take char pointers, waiting).
//
// A socket is kept in an int everywhere. On Windows a SOCKET is a handle
// value, which the system keeps below 2^32 (handles are shared with 32-bit
// processes), so it fits; INVALID_SOCKET becomes -1, the only invalid value
// on both systems. Errors come back as the POSIX error numbers (EWOULDBLOCK,
// ECONNREFUSED, ...): the Windows side maps the WSA codes to them.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <sys/types.h>
// Windows reports a datagram longer than the buffer as WSAEMSGSIZE with the
// buffer filled: SocketRecv and SocketRecvFrom turn that into the POSIX
// MSG_TRUNC answer (the length given plus one, never less than a fit).
#ifndef MSG_TRUNC
#define MSG_TRUNC 0x0100
#endif
// Sockets are made not inheritable by SocketOpen and SocketAccept themselves.
#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0
#endif
#ifndef EAI_SYSTEM
#define EAI_SYSTEM (-11)
#endif
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

// What a waiting call looks for and found on one socket.
const short kSocketReadable = 0x1;
const short kSocketWritable = 0x2;
const short kSocketFailed = 0x4; // error or hang-up (always reported): reading or writing tells which
const short kSocketUrgent = 0x8; // urgent (out-of-band) data; Linux only, Windows never reports it

// Thread: plain data; the thread that waits.
struct TSocketWait
{
    int socket;
    short events;  // kSocketReadable and/or kSocketWritable
    short revents; // what was found, kSocketFailed included
};

// Waits up to timeoutMs (-1: no limit) for one of the sockets to be ready.
// The number of sockets with something found, 0 on time-out, -1 on failure
// (the error in SocketLastError; EINTR is retried by the callers). With no
// socket it only waits. An entry that names no socket (one closed while
// still listed) is found kSocketFailed at once, and the others are looked
// at all the same: one stale entry never fails the whole wait. On Linux any
// count; on Windows at most 65 sockets read and 65 write (select's 64 of a
// reactor's handlers and its wake-up socket); more is refused with EINVAL.
int SocketWait(TSocketWait* sockets, size_t count, int timeoutMs);

// socket() and accept(), -1 when they fail. The socket is never inherited
// by a program the process starts (close-on-exec on Linux, not inheritable
// on Windows), from the moment it exists: not even by one that another
// thread starts meanwhile. SocketAccept takes a connection that is waiting:
// call it on a non-blocking listener or once the listener is readable (on
// Windows never waiting: -1 with EWOULDBLOCK when none waits, or went away).
int SocketOpen(int domain, int type, int protocol);
int SocketAccept(int listener, struct sockaddr* address, socklen_t* length);
// Whether two socket addresses name the same port and host (IPv4 or IPv6;
// any other family never does).
bool SocketSameEndpoint(const struct sockaddr_storage& a, const struct sockaddr_storage& b);
// Accepts, on a blocking listener, the connection that client (a socket of
// this process, connected to the listener) made, waiting for it as long as
// it takes: a connection from anyone else that comes first is closed. The
// accepted socket, or -1 when accept fails or maxOthers other connections
// came first.
int SocketAcceptFrom(int listener, int client, int maxOthers);
// As SocketAcceptFrom, each connection taken with take, a call of
// SocketAccept's form (a test gives one that finds nothing the first time).
typedef int (*TSocketAcceptCall)(int listener, struct sockaddr* address, socklen_t* length);
int SocketAcceptFromWith(int listener, int client, int maxOthers, TSocketAcceptCall take);
// Linux: moves a descriptor below 3 to the lowest free one from 3 up
// (close-on-exec), closing the old one; -1 when that fails. Windows has no
// standard descriptors among its sockets: the socket is returned as it is.
int SocketMoveAboveStandard(int socket);
int CloseSocket(int socket);
// A second descriptor of the same socket (close-on-exec, not inherited), -1
// when none can be made. Closing either leaves the other usable.
int SocketDuplicate(int socket);
// Ends both directions of the socket (every descriptor of it): a wait on it
// returns at once and reads find the end. 0, or -1 with the error.
int SocketShutdown(int socket);
int SocketGetPeerName(int socket, struct sockaddr* address, socklen_t* length);
// The error of the calling thread's last socket call, as an error number.
int SocketLastError();
// Whether the error of a non-blocking connect means "still connecting".
bool IsConnectPending(int error);
// Whether the error of a non-blocking read or write means "try again".
inline bool IsSocketRetry(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The data and option calls, with the POSIX types on both systems. A send
// on a broken connection fails (EPIPE on Linux) and never raises a signal:
// SocketSend and SocketSendTo see to that themselves on every system, so
// callers pass no flag for it.
ssize_t SocketRecv(int socket, void* buffer, size_t length, int flags);
ssize_t SocketSend(int socket, const void* data, size_t length, int flags);
ssize_t SocketRecvFrom(int socket, void* buffer, size_t length, int flags, struct sockaddr* from,
                       socklen_t* fromLength);
ssize_t SocketSendTo(int socket, const void* data, size_t length, int flags, const struct sockaddr* to,
                     socklen_t toLength);
int SocketSetOption(int socket, int level, int option, const void* value, socklen_t length);
int SocketGetOption(int socket, int level, int option, void* value, socklen_t* length);
// Switches the socket to non-blocking mode; false on failure.
bool SocketSetNonBlocking(int socket);
// The bytes written to a connected stream socket that its peer has not yet
// taken (acknowledged): what waits in the socket to be sent, and what is
// on the way. The count moves in steps, as the peer's system makes room in
// its receive buffer (tens of KB on loopback). -1 where the system gives
// no such count (Windows) or the call fails.
long long SocketUnsentBytes(int socket);

// Reads an IPv4 address written as four decimal numbers 0-255 joined by
// dots, without leading zeros and with nothing around them (as inet_pton
// reads it); false for anything else: no short, octal or hex forms, on any
// system.
bool ParseIPv4Text(const char* text, struct in_addr* address);

// The system's own text for an error number (strerror), thread-safe.
const char* SystemErrorText(int error, char* buffer, size_t size);

// Process start and end of the socket system (CSocketInit). Start returns
// null, or the text of what failed: Windows starts Winsock 2.2; Linux
// keeps descriptors 0 to 2 taken and raises the open-file limit to
// maxFiles when it is lower.
const char* SocketSystemStart(int maxFiles);
void SocketSystemStop();

#endif
