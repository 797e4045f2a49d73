#include "socksnetwork/SocksNegotiation.h"

#include "network/CConnectAbandonWatch.h"
#include "network/SocketUtil.h"
#include "platform/SocketApi.h"
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/time.h>

namespace {

thread_local int t_nLastError = 0;
thread_local char t_lastMessage[kSocksMessageSize] = "";

// The longest SOCKS4a request sent in one piece.
const int kSocks4aSingleSendMax = 262;

void SetMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(t_lastMessage, sizeof(t_lastMessage), format, args);
    va_end(args);
}

bool Interrupted(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// One whole message with one send call, once the socket is writable.
bool SendAll(int socket, const unsigned char* data, int length, int timeoutMs)
{
    if (SocksWaitReady(-1, socket, timeoutMs) != SOCKS_READY_WRITE) {
        t_nLastError = SocketLastError();
        return false;
    }
    ssize_t sent;
    do {
        sent = SocketSend(socket, data, static_cast<size_t>(length), 0);
    } while (sent < 0 && Interrupted(SocketLastError()));
    if (sent != length) {
        t_nLastError = sent < 0 ? SocketLastError() : 0;
        return false;
    }
    return true;
}

// The two bytes of the request carry 1 to 65535; anything else would ask
// the proxy for another port (99999 as 34463, -1 as 65535). Nothing is
// sent for it.
bool IsDestinationPort(int port)
{
    if (port >= 1 && port <= 65535)
        return true;
    t_nLastError = 0;
    SetMessage("Destination port %d is outside 1-65535.", port);
    return false;
}

} // namespace

void SocksGetTimeOfDay(long* seconds, long* microseconds)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    *seconds = static_cast<long>(now.tv_sec);
    *microseconds = static_cast<long>(now.tv_usec / 1000 * 1000);
}

int SocksLastError()
{
    return t_nLastError;
}

const char* SocksLastMessage()
{
    return t_lastMessage;
}

void SocksResetLast()
{
    t_nLastError = 0;
    t_lastMessage[0] = '\0';
}

int SocksWaitReady(int readSocket, int writeSocket, int timeoutMs)
{
    if (readSocket == -1 && writeSocket == -1)
        return -1;
    TSocketWait fds[2];
    int n = 0;
    int readIndex = -1;
    int writeIndex = -1;
    if (readSocket != -1 && readSocket == writeSocket) {
        fds[0] = {readSocket, static_cast<short>(kSocketReadable | kSocketUrgent | kSocketWritable), 0};
        readIndex = writeIndex = 0;
        n = 1;
    } else {
        if (readSocket != -1) {
            fds[n] = {readSocket, static_cast<short>(kSocketReadable | kSocketUrgent), 0};
            readIndex = n++;
        }
        if (writeSocket != -1) {
            fds[n] = {writeSocket, static_cast<short>(kSocketWritable | kSocketUrgent), 0};
            writeIndex = n++;
        }
    }
    // Elapsed time on the monotonic clock: a wall-clock step neither ends
    // nor stretches a wait.
    auto start = std::chrono::steady_clock::now();
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    for (;;) {
        // The connect round's abandon signal ends the wait too (the round's
        // factory is being stopped): a failure, as an ended connection.
        bool abandoned = false;
        int ready = CConnectAbandonWatch::Wait(fds, static_cast<size_t>(n), wait, &abandoned);
        if (abandoned) {
            t_nLastError = ECONNABORTED;
            return -1;
        }
        if (ready >= 0) {
            if (ready == 0)
                return 0;
            break;
        }
        t_nLastError = SocketLastError();
        if (!Interrupted(SocketLastError()))
            return -1;
        if (timeoutMs > 0) {
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (spent >= timeoutMs)
                return -1;
            wait = static_cast<int>(timeoutMs - spent);
        }
    }
    int result = 0;
    // As select does, an error or hang-up counts as readable and writable;
    // only urgent data is an exception condition.
    const short readable = kSocketReadable | kSocketFailed;
    const short writable = kSocketWritable | kSocketFailed;
    if (readIndex != -1 && (fds[readIndex].revents & readable) != 0)
        result |= SOCKS_READY_READ;
    if (writeIndex != -1 && (fds[writeIndex].revents & writable) != 0)
        result |= SOCKS_READY_WRITE;
    for (int i = 0; i < n; i++)
        if ((fds[i].revents & kSocketUrgent) != 0)
            result |= SOCKS_READY_EXCEPTION;
    return result;
}

int SocksReadExact(int socket, char* buffer, int size, int* received, int timeoutMs, bool* timedOut)
{
    *received = 0;
    if (timedOut != nullptr)
        *timedOut = false;
    int got = 0;
    while (got < size) {
        int ready = SocksWaitReady(socket, -1, timeoutMs);
        if (ready == 0 && timedOut != nullptr)
            *timedOut = true;
        if (ready <= 0 || (ready & (SOCKS_READY_READ | SOCKS_READY_EXCEPTION)) == 0)
            return -1;
        ssize_t n;
        do {
            n = SocketRecv(socket, buffer + got, static_cast<size_t>(size - got), 0);
        } while (n < 0 && SocketLastError() == EINTR);
        if (n < 0 && (SocketLastError() == EAGAIN || SocketLastError() == EWOULDBLOCK))
            continue; // readiness without data: wait again
        if (n <= 0) {
            t_nLastError = n < 0 ? SocketLastError() : 0;
            return -1;
        }
        got += static_cast<int>(n);
    }
    *received = got;
    return 0;
}

int Socks4Connect(int socket, const char* userId, const char* host, int port, bool socks4a, int timeoutMs)
{
    if (!IsDestinationPort(port))
        return SOCKS_FAILED;
    // A longer id would have to be cut: the proxy would be asked for
    // another user. Nothing is sent for it.
    size_t userLength = strlen(userId);
    if (userLength > kMaxSocks4UserId) {
        t_nLastError = 0;
        SetMessage("SOCKS4 user id longer than %d bytes.", static_cast<int>(kMaxSocks4UserId));
        return SOCKS_FAILED;
    }
    // Header 8 bytes, user id up to 253 and its zero, host up to its length.
    std::string request;
    request.push_back(4);
    request.push_back(1);
    request.push_back(static_cast<char>((port >> 8) & 0xFF));
    request.push_back(static_cast<char>(port & 0xFF));
    if (socks4a) {
        request.append("\0\0\0\1", 4);
    } else {
        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* result = nullptr;
        int rc = getaddrinfo(host, nullptr, &hints, &result);
        if (rc != 0 || result == nullptr) {
            t_nLastError = rc == EAI_SYSTEM ? SocketLastError() : rc;
            if (result != nullptr)
                freeaddrinfo(result);
            return SOCKS_UNRESOLVED;
        }
        // The last address of the answer.
        struct addrinfo* last = result;
        while (last->ai_next != nullptr)
            last = last->ai_next;
        const struct sockaddr_in* in4 = reinterpret_cast<const struct sockaddr_in*>(last->ai_addr);
        request.append(reinterpret_cast<const char*>(&in4->sin_addr.s_addr), 4);
        freeaddrinfo(result);
    }
    request.append(userId, userLength);
    request.push_back('\0');
    size_t firstPart = request.size();
    if (socks4a) {
        request.append(host);
        request.push_back('\0');
    }

    const unsigned char* data = reinterpret_cast<const unsigned char*>(request.data());
    if (static_cast<int>(request.size()) <= kSocks4aSingleSendMax) {
        if (!SendAll(socket, data, static_cast<int>(request.size()), timeoutMs))
            return SOCKS_FAILED;
    } else {
        if (!SendAll(socket, data, static_cast<int>(firstPart), timeoutMs) ||
            !SendAll(socket, data + firstPart, static_cast<int>(request.size() - firstPart), timeoutMs))
            return SOCKS_FAILED;
    }

    unsigned char reply[8];
    int received = 0;
    bool timedOut = false;
    if (SocksReadExact(socket, reinterpret_cast<char*>(reply), 8, &received, timeoutMs, &timedOut) != 0) {
        if (!timedOut)
            return SOCKS_FAILED;
        SetMessage(socks4a ? "SOCKS4a reply timed out" : "SOCKS4 reply timed out");
        return SOCKS_READ_TIMEOUT;
    }
    if (reply[0] != 0)
        return SOCKS_FAILED;

    int code = reply[1];
    if (code == 90) {
        SetMessage(socks4a ? "SOCKS4a request granted.\n" : "SOCKS4 request granted.\n");
        return SOCKS_OK;
    }
    const char* reason;
    switch (code) {
    case 91:
        reason = "request rejected or failed.";
        break;
    case 92:
        reason = "request rejected because SOCKS server cannot connect to identd on the client.";
        break;
    case 93:
        reason = "request rejected because the client program and identd report different user-ids.";
        break;
    default:
        reason = "Unknown.";
        break;
    }
    // The front asked for, as SOCKS5 names it: the address fields of a
    // refusal are not meaningful (0.0.0.0:0, or the proxy's own port).
    SetMessage("Can't complete SOCKS4 connection to %s:%d. (%d), %s", host, port, code, reason);
    return SOCKS_FAILED;
}

int Socks5Connect(int socket, const char* user, const char* password, const char* host, int port, int timeoutMs)
{
    if (!IsDestinationPort(port))
        return SOCKS_FAILED;
    size_t hostLength = strlen(host);
    if (hostLength > 255) {
        t_nLastError = 0;
        SetMessage("SOCKS5 destination host name longer than 255 bytes.");
        return SOCKS_NAME_TOO_LONG;
    }
    // The user name and password method needs a name of at least one byte:
    // a password alone would be dropped, and the proxy offered no
    // authentication. Nothing is sent for it.
    bool withUser = user[0] != '\0';
    if (!withUser && password[0] != '\0') {
        t_nLastError = 0;
        SetMessage("SOCKS5 password without a user name.");
        return SOCKS_FAILED;
    }

    unsigned char greeting[4] = {5, 1, 0, 2};
    if (withUser)
        greeting[1] = 2;
    if (!SendAll(socket, greeting, withUser ? 4 : 3, timeoutMs))
        return SOCKS_FAILED;

    int ready = SocksWaitReady(socket, -1, timeoutMs);
    if (ready == -1) {
        SetMessage("SOCKS5 nothing to read");
        return SOCKS_FAILED;
    }
    if (ready == 0) {
        SetMessage("SOCKS5 read timeout");
        return SOCKS_READ_TIMEOUT;
    }
    if ((ready & SOCKS_READY_EXCEPTION) != 0) {
        SetMessage("SOCKS5 read error occured");
        return SOCKS_READ_EXCEPTION;
    }

    unsigned char method[2];
    int received = 0;
    if (SocksReadExact(socket, reinterpret_cast<char*>(method), 2, &received, timeoutMs) != 0 || received != 2) {
        SetMessage("Unable to receive initial SOCKS5 response.");
        return SOCKS_FAILED;
    }
    if (method[0] != 5) {
        SetMessage("Received invalid version in initial SOCKS5 response.");
        return SOCKS_FAILED;
    }
    switch (method[1]) {
    case 0:
        break;
    case 2: {
        size_t userLength = strlen(user);
        size_t passwordLength = strlen(password);
        // The one-byte lengths cannot carry more.
        if (userLength > kMaxSocks5Credential || passwordLength > kMaxSocks5Credential) {
            SetMessage("SOCKS5 user name or password longer than 255 bytes.");
            return SOCKS_FAILED;
        }
        std::string auth;
        auth.push_back(1);
        auth.push_back(static_cast<char>(userLength));
        auth.append(user, userLength);
        auth.push_back(static_cast<char>(passwordLength));
        auth.append(password, passwordLength);
        bool sent = SendAll(socket, reinterpret_cast<const unsigned char*>(auth.data()), static_cast<int>(auth.size()),
                            timeoutMs);
        // The copy of the password is not left behind in the heap.
        std::fill(auth.begin(), auth.end(), '\0');
        if (!sent)
            return SOCKS_FAILED;
        unsigned char status[2];
        if (SocksReadExact(socket, reinterpret_cast<char*>(status), 2, &received, timeoutMs) != 0 || received != 2) {
            SetMessage("Unable to receive SOCKS5 sub-negotiation response.");
            return SOCKS_FAILED;
        }
        if (status[1] != 0) {
            SetMessage("User was rejected by the SOCKS5 server (%d %d).", status[0], status[1]);
            return SOCKS_FAILED;
        }
        break;
    }
    case 1:
        SetMessage("SOCKS5 GSSAPI per-message authentication is not supported.");
        return SOCKS_FAILED;
    case 255:
        if (withUser)
            SetMessage("No authentication method was acceptable.");
        else
            SetMessage("No authentication method was acceptable. (It is quite likely that the SOCKS5 server wanted a "
                       "username/password, since none was supplied to the server on this connection.)");
        return SOCKS_FAILED;
    default:
        SetMessage("Undocumented SOCKS5 mode attempted to be used by server.");
        return SOCKS_FAILED;
    }

    unsigned char request[7 + 255];
    request[0] = 5;
    request[1] = 1;
    request[2] = 0;
    request[3] = 3;
    request[4] = static_cast<unsigned char>(hostLength);
    memcpy(request + 5, host, hostLength);
    request[5 + hostLength] = static_cast<unsigned char>((port >> 8) & 0xFF);
    request[6 + hostLength] = static_cast<unsigned char>(port & 0xFF);
    if (!SendAll(socket, request, static_cast<int>(hostLength + 7), timeoutMs))
        return SOCKS_FAILED;

    unsigned char reply[4 + 1 + 255 + 2];
    if (SocksReadExact(socket, reinterpret_cast<char*>(reply), 10, &received, timeoutMs) != 0 || received != 10) {
        SetMessage("Failed to receive SOCKS5 connect request ack.");
        return SOCKS_FAILED;
    }
    if (reply[0] != 5) {
        SetMessage("SOCKS5 reply has wrong version, version should be 5.");
        return SOCKS_FAILED;
    }
    if (reply[1] != 0) {
        // The front asked for: the address fields of a refusal are not
        // meaningful (0.0.0.0:0 from most proxies).
        SetMessage("Can't complete SOCKS5 connection to %s:%d. (%d)", host, port, reply[1]);
        return SOCKS_FAILED;
    }
    // The rest of the bound address, read and dropped.
    int total = 10;
    if (reply[3] == 3)
        total = reply[4] + 7;
    else if (reply[3] == 4)
        total = 22;
    if (total > 10) {
        if (SocksReadExact(socket, reinterpret_cast<char*>(reply) + 10, total - 10, &received, timeoutMs) != 0 ||
            received != total - 10) {
            SetMessage("Failed to receive SOCKS5 connect request ack.");
            return SOCKS_FAILED;
        }
    }
    return SOCKS_OK;
}
