// Winsock 2 under the socket interface of the libraries.
#include "platform/SocketApi.h"

#include <mswsock.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The Winsock codes that have a POSIX error number, with the text the C
// library of Linux gives that number: the runtime's own strerror knows
// none of the socket numbers ("Unknown error"), and the same cause reads
// the same in a diagnostic on both systems.
struct TSocketErrorName
{
    int wsaError;
    int posixError;
    const char* text;
};

const TSocketErrorName kSocketErrorNames[] = {
    {WSAEINTR, EINTR, "Interrupted system call"},
    {WSAEBADF, EBADF, "Bad file descriptor"},
    {WSAEACCES, EACCES, "Permission denied"},
    {WSAEFAULT, EFAULT, "Bad address"},
    {WSAEINVAL, EINVAL, "Invalid argument"},
    {WSAEMFILE, EMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, EWOULDBLOCK, "Resource temporarily unavailable"},
    {WSAEINPROGRESS, EINPROGRESS, "Operation now in progress"},
    {WSAEALREADY, EALREADY, "Operation already in progress"},
    {WSAENOTSOCK, ENOTSOCK, "Socket operation on non-socket"},
    {WSAEDESTADDRREQ, EDESTADDRREQ, "Destination address required"},
    {WSAEMSGSIZE, EMSGSIZE, "Message too long"},
    {WSAEPROTOTYPE, EPROTOTYPE, "Protocol wrong type for socket"},
    {WSAENOPROTOOPT, ENOPROTOOPT, "Protocol not available"},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT, "Protocol not supported"},
    {WSAEOPNOTSUPP, EOPNOTSUPP, "Operation not supported"},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT, "Address family not supported by protocol"},
    {WSAEADDRINUSE, EADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, ENETDOWN, "Network is down"},
    {WSAENETUNREACH, ENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, ENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, ECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, ECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, ENOBUFS, "No buffer space available"},
    {WSAEISCONN, EISCONN, "Transport endpoint is already connected"},
    {WSAENOTCONN, ENOTCONN, "Transport endpoint is not connected"},
    {WSAETIMEDOUT, ETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, ECONNREFUSED, "Connection refused"},
    {WSAELOOP, ELOOP, "Too many levels of symbolic links"},
    {WSAENAMETOOLONG, ENAMETOOLONG, "File name too long"},
    {WSAEHOSTUNREACH, EHOSTUNREACH, "No route to host"},
};

// The POSIX error number for a Winsock error code; codes without one pass
// through as they are.
int MapSocketError(int error)
{
    for (const TSocketErrorName& name : kSocketErrorNames)
        if (name.wsaError == error)
            return name.posixError;
    return error;
}

const char* PosixSocketErrorText(int error)
{
    for (const TSocketErrorName& name : kSocketErrorNames)
        if (name.posixError == error)
            return name.text;
    return nullptr;
}

// The system's text for a Winsock code without a POSIX number (a name
// that does not resolve, Winsock not started, ...), without the closing
// full stop and line end; false when the system has none.
bool WinsockErrorText(int error, char* buffer, size_t size)
{
    const int kFirstWinsockError = 10000;
    const int kLastWinsockError = 11999;
    if (error < kFirstWinsockError || error > kLastWinsockError || size > 0xFFFF)
        return false;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(size), nullptr);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' || buffer[length - 1] == ' ' ||
                          buffer[length - 1] == '.'))
        length--;
    buffer[length < size ? length : size - 1] = '\0';
    return length > 0;
}

// The error stays in Winsock's own per-thread slot, so SocketLastError
// also answers for the calls made directly (connect, bind, listen).
int Fail()
{
    return -1;
}

const size_t kMaxSetSockets = 64; // FD_SETSIZE as Winsock defines it

// select's set with room for one socket more than Winsock's own: a reactor
// waits on 64 sockets of its handlers and on its wake-up socket besides.
// Laid out as fd_set (a count, then the sockets), as select reads it.
struct TWaitSet
{
    u_int fd_count;
    SOCKET fd_array[kMaxSetSockets + 1];
};

void AddToSet(TWaitSet* set, SOCKET s)
{
    for (u_int i = 0; i < set->fd_count; i++)
        if (set->fd_array[i] == s)
            return;
    set->fd_array[set->fd_count++] = s;
}

bool IsInSet(TWaitSet* set, SOCKET s)
{
    return __WSAFDIsSet(s, reinterpret_cast<fd_set*>(set)) != 0;
}

// Whether the value names no socket (closed while still listed).
bool IsNoSocket(SOCKET s)
{
    int type = 0;
    int length = sizeof(type);
    return getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == SOCKET_ERROR &&
           WSAGetLastError() == WSAENOTSOCK;
}

// Marks the entries that name no socket as failed (and nothing else); how
// many there are.
int MarkNoSockets(TSocketWait* sockets, size_t count)
{
    int marked = 0;
    for (size_t i = 0; i < count; i++) {
        if (sockets[i].revents == 0 && IsNoSocket(static_cast<SOCKET>(static_cast<unsigned int>(sockets[i].socket)))) {
            sockets[i].revents = kSocketFailed;
            marked++;
        }
    }
    return marked;
}

} // namespace

int SocketWait(TSocketWait* sockets, size_t count, int timeoutMs)
{
    size_t reads = 0;
    size_t writes = 0;
    for (size_t i = 0; i < count; i++) {
        if ((sockets[i].events & kSocketReadable) != 0)
            reads++;
        if ((sockets[i].events & kSocketWritable) != 0)
            writes++;
    }
    if (reads > kMaxSetSockets + 1 || writes > kMaxSetSockets + 1 || count > 2 * (kMaxSetSockets + 1)) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    for (size_t i = 0; i < count; i++)
        sockets[i].revents = 0;
    if (count == 0) {
        // select refuses three empty sets: only wait.
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    // select fails the whole set (WSAENOTSOCK) for one entry that is no
    // socket, where poll reports that entry and serves the others: such
    // entries are marked failed, and the others looked at without waiting,
    // since there is something to report already.
    int noSockets = 0;
    TWaitSet readSet;
    TWaitSet writeSet;
    TWaitSet failSet;
    for (;;) {
        readSet.fd_count = 0;
        writeSet.fd_count = 0;
        failSet.fd_count = 0;
        for (size_t i = 0; i < count; i++) {
            if (sockets[i].revents != 0)
                continue;
            SOCKET s = static_cast<SOCKET>(static_cast<unsigned int>(sockets[i].socket));
            if ((sockets[i].events & kSocketReadable) != 0)
                AddToSet(&readSet, s);
            // A connect that fails shows in the exception set, not the write
            // set: every socket waiting to write is there too.
            if ((sockets[i].events & kSocketWritable) != 0) {
                AddToSet(&writeSet, s);
                AddToSet(&failSet, s);
            }
        }
        if (readSet.fd_count + writeSet.fd_count == 0) {
            if (noSockets > 0)
                return noSockets;
            // Entries that ask for nothing: only wait, as poll does.
            Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
            return 0;
        }
        const int waitMs = noSockets > 0 ? 0 : timeoutMs;
        struct timeval limit;
        limit.tv_sec = waitMs / 1000;
        limit.tv_usec = (waitMs % 1000) * 1000;
        int ready = select(0, reinterpret_cast<fd_set*>(&readSet), reinterpret_cast<fd_set*>(&writeSet),
                           reinterpret_cast<fd_set*>(&failSet), waitMs < 0 ? nullptr : &limit);
        if (ready != SOCKET_ERROR)
            break;
        if (WSAGetLastError() != WSAENOTSOCK)
            return Fail();
        int marked = MarkNoSockets(sockets, count);
        if (marked == 0) {
            WSASetLastError(WSAENOTSOCK);
            return Fail();
        }
        noSockets += marked;
    }
    int found = noSockets;
    for (size_t i = 0; i < count; i++) {
        if (sockets[i].revents != 0)
            continue;
        SOCKET s = static_cast<SOCKET>(static_cast<unsigned int>(sockets[i].socket));
        short revents = 0;
        if ((sockets[i].events & kSocketReadable) != 0 && IsInSet(&readSet, s))
            revents |= kSocketReadable;
        if ((sockets[i].events & kSocketWritable) != 0) {
            if (IsInSet(&writeSet, s))
                revents |= kSocketWritable;
            if (IsInSet(&failSet, s))
                revents |= kSocketFailed;
        }
        sockets[i].revents = revents;
        if (revents != 0)
            found++;
    }
    return found;
}

namespace {
int FromSocket(SOCKET s)
{
    if (s == INVALID_SOCKET) {
        Fail();
        return -1;
    }
    return static_cast<int>(s);
}

// As close-on-exec on Linux: a program the application starts with
// inheritance gets none of the sockets, made or accepted. They are made not
// inheritable from the start (a flag cleared afterwards leaves a moment in
// which a program another thread starts gets the socket), and overlapped,
// as socket() makes them.
const DWORD kOwnSocketFlags = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;

// AcceptEx writes both addresses, each with 16 bytes more than its size.
const DWORD kAcceptAddressRoom = sizeof(struct sockaddr_storage) + 16;

// How long an accept waits for AcceptEx to complete after select saw a
// connection. Windows completes it at once and Wine as soon as its server
// has served the request; it stays pending only when the connection went
// away in between (reset, or taken by another thread), and then it would
// wait for the next one.
const DWORD kAcceptCompletionMs = 200;

// AcceptEx, looked up once per process on the first listener (the system's
// TCP provider serves all its sockets, IPv4 and IPv6, with the one
// function); null (the error in Winsock's slot) while none could be found,
// so that the next accept asks again. Any thread: the pointer is published
// atomically, and a look-up made meanwhile by another thread finds the same.
LPFN_ACCEPTEX AcceptExOf(SOCKET listener)
{
    static std::atomic<LPFN_ACCEPTEX> found{nullptr};
    LPFN_ACCEPTEX acceptEx = found.load(std::memory_order_acquire);
    if (acceptEx != nullptr)
        return acceptEx;
    GUID id = WSAID_ACCEPTEX;
    DWORD returned = 0;
    if (WSAIoctl(listener, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof(id), &acceptEx, sizeof(acceptEx), &returned,
                 nullptr, nullptr) != 0)
        return nullptr;
    found.store(acceptEx, std::memory_order_release);
    return acceptEx;
}

// Whether an accept's error means that the connection it would take went
// away before it was taken whole: cancelled as no longer there, reset or
// aborted by the client or the network (AcceptEx's ERROR_NETNAME_DELETED on
// Windows), or found no longer connected by the steps after AcceptEx (under
// Wine, a reset after select saw it). For the caller there is nothing to
// accept.
bool IsConnectionGone(int error)
{
    switch (error) {
    case WSA_OPERATION_ABORTED:
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAENOTCONN:
    case WSAETIMEDOUT:
        return true;
    default:
        return false;
    }
}

// Takes the connection waiting at the listener into accepted (a socket of
// the listener's kind that is not connected yet); the Winsock error, 0 when
// taken, WSA_OPERATION_ABORTED when no connection was there to take (one of
// IsConnectionGone's, as is a connection reset meanwhile). AcceptEx takes
// it at once on Windows; under Wine once Wine's server has served the
// request, which this waits for, up to kAcceptCompletionMs: an AcceptEx
// still pending then found no connection, and is cancelled (its completion
// awaited, since it writes into this frame until then). A connection that
// it took meanwhile is kept.
int TakeConnection(SOCKET listener, SOCKET accepted)
{
    LPFN_ACCEPTEX acceptEx = AcceptExOf(listener);
    if (acceptEx == nullptr)
        return WSAGetLastError();
    OVERLAPPED overlapped;
    memset(&overlapped, 0, sizeof(overlapped));
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr)
        return WSAENOBUFS;
    char addresses[2 * kAcceptAddressRoom];
    DWORD received = 0;
    int error = 0;
    if (!acceptEx(listener, accepted, addresses, 0, kAcceptAddressRoom, kAcceptAddressRoom, &received, &overlapped)) {
        error = WSAGetLastError();
        if (error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(overlapped.hEvent, kAcceptCompletionMs) != WAIT_OBJECT_0)
                CancelIoEx(reinterpret_cast<HANDLE>(listener), &overlapped);
            // Complete now, or cancelled: this wait ends either way.
            DWORD flags = 0;
            error = WSAGetOverlappedResult(listener, &overlapped, &received, TRUE, &flags) ? 0 : WSAGetLastError();
        }
    }
    CloseHandle(overlapped.hEvent);
    // The accepted socket takes the listener's properties, so that
    // getpeername, shutdown and the rest work on it.
    if (error == 0 && setsockopt(accepted, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<char*>(&listener),
                                 sizeof(listener)) != 0)
        error = WSAGetLastError();
    return error;
}
} // namespace

int SocketOpen(int domain, int type, int protocol)
{
    int s = FromSocket(WSASocketW(domain, type, protocol, nullptr, 0, kOwnSocketFlags));
    if (s < 0)
        return s;
    if (type == SOCK_DGRAM) {
        // Linux never reports an ICMP "port unreachable" on an unconnected
        // datagram socket; Windows fails the next receive with
        // WSAECONNRESET unless told not to.
        BOOL report = FALSE;
        DWORD returned = 0;
        WSAIoctl(static_cast<SOCKET>(static_cast<unsigned int>(s)), _WSAIOW(IOC_VENDOR, 12), &report, sizeof(report),
                 nullptr, 0, &returned, nullptr, nullptr);
    }
    return s;
}

// accept() makes the new socket inheritable under Wine, whatever the
// listener: the connection is taken with AcceptEx into a socket made here.
// (AcceptEx never minds the listener's blocking mode, so this takes only a
// connection that is waiting, and never waits for one: one that went away
// between select and the end of the accept, taken by another thread, reset
// or aborted, gives EWOULDBLOCK.)
int SocketAccept(int listener, struct sockaddr* address, socklen_t* length)
{
    SOCKET s = static_cast<SOCKET>(static_cast<unsigned int>(listener));
    WSAPROTOCOL_INFOW kind;
    int kindLength = sizeof(kind);
    if (getsockopt(s, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&kind), &kindLength) != 0)
        return Fail();
    // Only a connection that waits is taken: with none, nothing is started.
    TSocketWait waiting = {listener, kSocketReadable, 0};
    const int found = SocketWait(&waiting, 1, 0);
    if (found < 0)
        return -1;
    if (found == 0 || (waiting.revents & kSocketReadable) == 0) {
        WSASetLastError(WSAEWOULDBLOCK);
        return Fail();
    }
    SOCKET accepted = WSASocketW(kind.iAddressFamily, kind.iSocketType, kind.iProtocol, nullptr, 0, kOwnSocketFlags);
    if (accepted == INVALID_SOCKET)
        return Fail();
    int error = TakeConnection(s, accepted);
    if (error == 0 && address != nullptr && length != nullptr && getpeername(accepted, address, length) != 0)
        error = WSAGetLastError();
    if (error != 0) {
        closesocket(accepted);
        WSASetLastError(IsConnectionGone(error) ? WSAEWOULDBLOCK : error);
        return Fail();
    }
    return FromSocket(accepted);
}

int SocketMoveAboveStandard(int socket)
{
    return socket;
}

int SocketGetPeerName(int socket, struct sockaddr* address, socklen_t* length)
{
    return getpeername(static_cast<SOCKET>(static_cast<unsigned int>(socket)), address, length) == 0 ? 0 : Fail();
}

int CloseSocket(int socket)
{
    return closesocket(static_cast<SOCKET>(static_cast<unsigned int>(socket))) == 0 ? 0 : Fail();
}

int SocketDuplicate(int socket)
{
    WSAPROTOCOL_INFOW info;
    if (WSADuplicateSocketW(static_cast<SOCKET>(static_cast<unsigned int>(socket)), GetCurrentProcessId(), &info) != 0)
        return Fail();
    return FromSocket(
        WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, kOwnSocketFlags));
}

int SocketShutdown(int socket)
{
    return shutdown(static_cast<SOCKET>(static_cast<unsigned int>(socket)), SD_BOTH) == 0 ? 0 : Fail();
}

int SocketLastError()
{
    return MapSocketError(WSAGetLastError());
}

bool IsConnectPending(int error)
{
    // A non-blocking connect under way is WSAEWOULDBLOCK on Windows.
    return error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR;
}

ssize_t SocketRecv(int socket, void* buffer, size_t length, int flags)
{
    bool truncating = (flags & MSG_TRUNC) != 0;
    int got = recv(static_cast<SOCKET>(static_cast<unsigned int>(socket)), static_cast<char*>(buffer),
                   static_cast<int>(length), flags & ~MSG_TRUNC);
    if (got == SOCKET_ERROR) {
        if (truncating && WSAGetLastError() == WSAEMSGSIZE)
            return static_cast<ssize_t>(length) + 1;
        return Fail();
    }
    return got;
}

ssize_t SocketSend(int socket, const void* data, size_t length, int flags)
{
    int sent = send(static_cast<SOCKET>(static_cast<unsigned int>(socket)), static_cast<const char*>(data),
                    static_cast<int>(length), flags);
    return sent == SOCKET_ERROR ? Fail() : sent;
}

ssize_t SocketRecvFrom(int socket, void* buffer, size_t length, int flags, struct sockaddr* from, socklen_t* fromLength)
{
    bool truncating = (flags & MSG_TRUNC) != 0;
    int got = recvfrom(static_cast<SOCKET>(static_cast<unsigned int>(socket)), static_cast<char*>(buffer),
                       static_cast<int>(length), flags & ~MSG_TRUNC, from, fromLength);
    if (got == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEMSGSIZE && (truncating || (flags & MSG_PEEK) != 0))
            return truncating ? static_cast<ssize_t>(length) + 1 : static_cast<ssize_t>(length);
        return Fail();
    }
    return got;
}

ssize_t SocketSendTo(int socket, const void* data, size_t length, int flags, const struct sockaddr* to,
                     socklen_t toLength)
{
    int sent = sendto(static_cast<SOCKET>(static_cast<unsigned int>(socket)), static_cast<const char*>(data),
                      static_cast<int>(length), flags, to, toLength);
    return sent == SOCKET_ERROR ? Fail() : sent;
}

int SocketSetOption(int socket, int level, int option, const void* value, socklen_t length)
{
    int rc = setsockopt(static_cast<SOCKET>(static_cast<unsigned int>(socket)), level, option,
                        static_cast<const char*>(value), length);
    return rc == SOCKET_ERROR ? Fail() : 0;
}

int SocketGetOption(int socket, int level, int option, void* value, socklen_t* length)
{
    int rc = getsockopt(static_cast<SOCKET>(static_cast<unsigned int>(socket)), level, option,
                        static_cast<char*>(value), length);
    if (rc == SOCKET_ERROR)
        return Fail();
    // SO_ERROR holds a Winsock code: give it as the error number.
    if (level == SOL_SOCKET && option == SO_ERROR && *length >= static_cast<socklen_t>(sizeof(int)))
        *static_cast<int*>(value) = MapSocketError(*static_cast<int*>(value));
    return 0;
}

bool SocketSetNonBlocking(int socket)
{
    u_long on = 1;
    return ioctlsocket(static_cast<SOCKET>(static_cast<unsigned int>(socket)), FIONBIO, &on) == 0;
}

long long SocketUnsentBytes(int)
{
    // Winsock gives no count of what the peer has not taken.
    return -1;
}

const char* SystemErrorText(int error, char* buffer, size_t size)
{
    if (size == 0)
        return "";
    buffer[0] = '\0';
    if (const char* text = PosixSocketErrorText(error)) {
        snprintf(buffer, size, "%s", text);
        return buffer;
    }
    if (WinsockErrorText(error, buffer, size))
        return buffer;
    // The runtime's text for the numbers it knows (files, memory, ...); it
    // says "Unknown error" for the rest, where the number says more.
    if (strerror_s(buffer, size, error) != 0 || buffer[0] == '\0' || strcmp(buffer, "Unknown error") == 0)
        snprintf(buffer, size, "error %d", error);
    return buffer;
}

const char* SocketSystemStart(int /*maxFiles*/)
{
    // Winsock has no open-file limit to raise; it must be started once per
    // process before any socket call.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return "WSAStartup error";
    return nullptr;
}

void SocketSystemStop()
{
    WSACleanup();
}
