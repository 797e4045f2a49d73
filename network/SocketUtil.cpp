/*
 * Thin wrappers over the platform socket calls keep every socket off descriptors 0 to 2, and two
 * resolvers turn a host and a port into an IPv4 or IPv6 socket address, with an optional cause on
 * failure. ResolveConnectAddress joins a parsed CServiceName to these resolvers: it picks the
 * proxy's or the front's host and port and prints one diagnostic line when they fail.
 * ConnectAndWait starts a non-blocking connect and waits on CConnectAbandonWatch, then uses
 * IsSocketConnected to tell a real connection from a refused one. The only state shared between
 * calls is errno and the socket's pending error.
 */
#include "network/SocketUtil.h"

#include "network/AddressDiagnostic.h"
#include "network/CConnectAbandonWatch.h"
#include "network/CServiceName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every cause is optional, so callers that only want the result pass null.
void SetCause(std::string* cause, const std::string& text)
{
    if (cause != nullptr)
        *cause = text;
}

// getaddrinfo for stream sockets of the family; the first answer is copied
// (at most size bytes) into address.
TResolveResult LookUp(const char* host, const char* service, int family, void* address, size_t size, std::string* cause)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    // Cleared so that an EAI_SYSTEM failure that leaves errno untouched falls back to gai_strerror
    // instead of quoting an earlier error number.
    errno = 0;
    int rc = getaddrinfo(host, service, &hints, &result);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno, so its text is used in place of the
        // resolver's generic one.
        SetCause(cause, rc == EAI_SYSTEM && errno != 0 ? ErrorNumberText(errno) : gai_strerror(rc));
        return RESOLVE_LOOKUP_FAILED;
    }
    if (result == nullptr) {
        SetCause(cause, "the lookup gave no address");
        return RESOLVE_NO_ADDRESS;
    }
    // Copies no more than the caller's buffer holds, and copies before freeing, because ai_addr
    // points into the list that freeaddrinfo releases.
    memcpy(address, result->ai_addr, result->ai_addrlen < size ? result->ai_addrlen : size);
    freeaddrinfo(result);
    return RESOLVE_OK;
}

} // namespace

int KeepAboveStandardDescriptors(int fd)
{
    return SocketMoveAboveStandard(fd);
}

int CreateSocket(int domain, int type, int protocol)
{
    // The new descriptor is moved up before any caller sees it, so no reactor handler is ever
    // given 0, 1 or 2.
    return KeepAboveStandardDescriptors(SocketOpen(domain, type, protocol));
}

int AcceptSocket(int listener, struct sockaddr* address, socklen_t* length)
{
    return KeepAboveStandardDescriptors(SocketAccept(listener, address, length));
}

bool SetSocketNonBlocking(int socket)
{
    return SocketSetNonBlocking(socket);
}

bool SetSocketOptionOn(int socket, int level, int option)
{
    int on = 1;
    // The option's value is passed by address together with its size, and SocketSetOption returns
    // 0 on success.
    return SocketSetOption(socket, level, option, &on, sizeof(on)) == 0;
}

bool IsConnectablePort(int port)
{
    // Port 0 is excluded because a connect needs a real port.
    return port >= 1 && port <= 65535;
}

std::string PortOutOfRangeText(int port)
{
    return "port " + std::to_string(port) + " is outside 1-65535";
}

bool IsHostName(const char* text)
{
    // ASCII by hand: the application's locale has no say.
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // An empty text, or one starting with a digit, '-' or '.', is not a name: "1host" fails here.
    if (text == nullptr || !isLetter(text[0]))
        return false;
    for (const char* c = text; *c != '\0'; c++) {
        // A final dot passes because the byte after it is the terminator, so "a." is a name, while
        // "a..b" is not.
        if (*c == '.') {
            // No empty label: "a..b" names nothing.
            if (c[1] == '.')
                return false;
        } else if (!isLetter(*c) && !(*c >= '0' && *c <= '9') && *c != '-') {
            return false;
        }
    }
    return true;
}

bool IsIPv4HostText(const char* text)
{
    struct in_addr address;
    // The parsed address is not needed, only whether the dotted text parses.
    return IsHostName(text) || ParseIPv4Text(text, &address);
}

#define KQ_HOST_NAME_FORM "a name of letters, digits, '-' and '.' that starts with a letter"
const char kHostNameForm[] = KQ_HOST_NAME_FORM;
const char kIPv4HostForms[] = KQ_HOST_NAME_FORM ", or a dotted IPv4 address of four decimal numbers 0-255 without "
                                                "leading zeros";
#undef KQ_HOST_NAME_FORM

// The text must not be null because strlen is called on it. A trailing dot is dropped before
// counting, so "example.com." counts as 11 characters.
bool IsHostNameWithinLimits(const char* text)
{
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '.')
        length--;
    if (length > 253)
        return false;
    size_t label = 0;
    // The label counter restarts at each dot, so a 64-character label fails at its 64th character
    // even when the whole name is short.
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '.')
            label = 0;
        else if (++label > 63)
            return false;
    }
    return true;
}

const char kHostNameLimits[] =
    "name at most 253 characters long, each of its labels (the parts between dots) at most 63";

TResolveResult ResolveIPv4(const char* host, int port, struct sockaddr_in* address, std::string* cause)
{
    // Zeroed first, so a refused address leaves no stale bytes behind.
    memset(address, 0, sizeof(*address));
    // Port 0 passes here; ResolveConnectAddress refuses it separately for IPv4.
    if (port < 0 || port > 65535) {
        SetCause(cause, PortOutOfRangeText(port));
        return RESOLVE_BAD_ADDRESS;
    }
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    // The port is already set, and only sin_addr is taken from the lookup, so querying without a
    // service does no harm.
    if (IsHostName(host)) {
        struct sockaddr_in found;
        TResolveResult resolved = LookUp(host, nullptr, AF_INET, &found, sizeof(found), cause);
        if (resolved == RESOLVE_OK)
            address->sin_addr = found.sin_addr;
        return resolved;
    }
    // A text that does not parse is refused rather than taken for the
    // broadcast address.
    if (!ParseIPv4Text(host, &address->sin_addr)) {
        SetCause(cause, std::string("'") + host + "' is neither a host name nor a dotted IPv4 address");
        return RESOLVE_BAD_ADDRESS;
    }
    return RESOLVE_OK;
}

TResolveResult ResolveIPv6(const char* host, int port, struct sockaddr_in6* address, std::string* cause)
{
    memset(address, 0, sizeof(*address));
    // getaddrinfo would take a larger number modulo 65536 (70000 as 4464)
    // and connect to another port.
    if (port < 0 || port > 65535) {
        SetCause(cause, PortOutOfRangeText(port));
        return RESOLVE_BAD_ADDRESS;
    }
    // Sixteen bytes hold any value from 0 to 65535 with room to spare.
    char portText[16];
    snprintf(portText, sizeof(portText), "%d", port);
    // LookUp copies the whole answer into address, port included, so nothing more is filled in
    // here.
    return LookUp(host, portText, AF_INET6, address, sizeof(*address), cause);
}

namespace {

// A cause about the address, with the form the address should have.
std::string ExpectingForm(const std::string& cause, const CServiceName& name)
{
    return cause + " (expected " + CServiceName::ExpectedForm(name.Scheme()) + ")";
}

} // namespace

bool ResolveConnectAddress(const CServiceName& name, struct sockaddr_storage* address, socklen_t* length)
{
    memset(address, 0, sizeof(*address));
    std::string cause;
    // The IPv6 branch takes port 0. A bad port prints "Invalid port in", a lookup with no answer
    // prints "Could not connect to", and any other failure prints "Failed getaddrinfo for".
    // *length is set even on failure.
    if (name.IsIPv6()) {
        struct sockaddr_in6* in6 = reinterpret_cast<struct sockaddr_in6*>(address);
        TResolveResult resolved = ResolveIPv6(name.Host(), name.Port(), in6, &cause);
        if (resolved == RESOLVE_BAD_ADDRESS)
            PrintAddressDiagnostic("Invalid port in", name, ExpectingForm(cause, name));
        else if (resolved != RESOLVE_OK)
            PrintAddressDiagnostic(resolved == RESOLVE_NO_ADDRESS ? "Could not connect to" : "Failed getaddrinfo for",
                                   name, cause);
        *length = sizeof(*in6);
        return resolved == RESOLVE_OK;
    }

    bool proxied = name.HasProxy();
    int port = proxied ? name.ProxyPort() : name.Port();
    // Example: with proxy port 1080 and front port 0, port is connectable, so the cause reads
    // "port 0 is outside 1-65535". With proxy port 70000 it reads "proxy port 70000 is outside
    // 1-65535".
    if (!IsConnectablePort(port) || (proxied && !IsConnectablePort(name.Port()))) {
        bool proxyPort = !IsConnectablePort(port);
        cause = (proxyPort && proxied ? "proxy " : "") + PortOutOfRangeText(proxyPort ? port : name.Port());
        PrintAddressDiagnostic("Invalid port in", name, ExpectingForm(cause, name));
        return false;
    }
    struct sockaddr_in* in4 = reinterpret_cast<struct sockaddr_in*>(address);
    // When proxied, the socket connects to the proxy's host, not to the front's.
    const char* host = proxied ? name.ProxyHost() : name.Host();
    if (ResolveIPv4(host, port, in4, &cause) != RESOLVE_OK) {
        // The cause quotes the host only when the printed address shows
        // it: the host of an address that does not pass whole (whose
        // reading may have taken it from a user part) is not shown.
        if (cause.find(host) != std::string::npos && name.PrintableLocation().find(host) == std::string::npos)
            cause = std::string(proxied ? "the proxy host" : "the host") +
                    " is neither a host name nor a dotted IPv4 address";
        // Any other cause, such as the resolver's own text, is printed unchanged.
        PrintAddressDiagnostic("Can not find host by name in", name, cause);
        return false;
    }
    *length = sizeof(*in4);
    return true;
}

bool IsSocketConnected(int socket, int* error)
{
    int pending = 0;
    socklen_t length = sizeof(pending);
    // If SO_ERROR itself cannot be read, the error from that failed read is taken as the reason.
    if (SocketGetOption(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        pending = SocketLastError();
    if (pending == 0) {
        struct sockaddr_storage peer;
        socklen_t peerLength = sizeof(peer);
        // No pending error but no peer either counts as not connected, and reports ENOTCONN.
        if (SocketGetPeerName(socket, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) == 0)
            return true;
        pending = ENOTCONN;
    }
    if (error != nullptr)
        *error = pending;
    return false;
}

const char kSelfConnectedCause[] = "connected to itself (no front listens on the port)";

bool IsSelfConnected(int socket)
{
    struct sockaddr_storage local;
    struct sockaddr_storage peer;
    socklen_t localLength = sizeof(local);
    socklen_t peerLength = sizeof(peer);
    // Both addresses are zeroed so that bytes the calls leave unfilled hold the same value in
    // each.
    memset(&local, 0, sizeof(local));
    memset(&peer, 0, sizeof(peer));
    // If either call fails, the socket is read as not connected to itself.
    if (getsockname(socket, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
        getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return SocketSameEndpoint(local, peer);
}

TConnectResult ConnectAndWait(int socket, const struct sockaddr* address, socklen_t length, int timeoutMs)
{
    // A connect may finish at once, and then there is nothing to wait for.
    if (connect(socket, address, length) == 0)
        return CONNECT_OK;
    // Any error other than "in progress" fails without waiting.
    if (!IsConnectPending(SocketLastError()))
        return CONNECT_FAILED;
    TSocketWait pfd = {socket, kSocketWritable, 0};
    int ready;
    bool abandoned = false;
    // A wait interrupted by a signal is retried with the full timeoutMs again, unless the round
    // was abandoned.
    do {
        ready = CConnectAbandonWatch::Wait(&pfd, 1, timeoutMs, &abandoned);
    } while (ready < 0 && !abandoned && SocketLastError() == EINTR);
    // Zero ready descriptors after the wait means the timeout ran out.
    if (ready == 0)
        return CONNECT_TIMED_OUT;
    // A refused connect also shows as writable here: only a socket without
    // a pending error and with a peer has connected.
    if (ready < 0 || (pfd.revents & kSocketWritable) == 0 || !IsSocketConnected(socket))
        return CONNECT_FAILED;
    return CONNECT_OK;
}
