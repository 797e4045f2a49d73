/*
 * Runs a SOCKS4, SOCKS4a or SOCKS5 client exchange as a state machine driven by socket readiness.
 * StartSocks4 or StartSocks5 checks the inputs and queues the first message in m_pieces. Each Step
 * then either sends the front piece, when m_stage is a send stage, or reads into m_reply up to
 * m_nReadEnd, and a completed send or read moves m_stage on: greeting, method, optional user name
 * and password, request, reply, bound address. Finish stores the result, which ends the exchange,
 * and wipes any queued bytes; SetError and SetMessage keep the reason beside it. Before each Step,
 * callers ask Waits which readiness to wait for.
 */
#include "socksnetwork/CSocksNegotiation.h"

#include "network/SocketUtil.h"
#include "platform/SocketApi.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The longest SOCKS4a request sent in one piece.
const int kSocks4aSingleSendMax = 262;

bool WouldBlock(int error)
{
    // EAGAIN and EWOULDBLOCK may be the same value on some systems; both are accepted.
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

// Empty strings and port 0 stand until a Start call; m_nResult at kInProgress marks the exchange
// as not over.
CSocksNegotiation::CSocksNegotiation(int socket, int waitTimeoutMs)
    : m_nSocket(socket), m_nWaitTimeoutMs(waitTimeoutMs), m_nResult(kInProgress), m_stage(SOCKS4_REQUEST),
      m_bSocks4a(false), m_pUser(""), m_pPassword(""), m_pHost(""), m_nPort(0), m_nReadAt(0), m_nReadEnd(0),
      m_bHasError(false), m_nError(0), m_bHasMessage(false)
{
}

CSocksNegotiation::~CSocksNegotiation()
{
    WipePieces();
}

void CSocksNegotiation::WipePieces()
{
    // The user name and password message is not left behind in the heap.
    for (std::string& piece : m_pieces)
        std::fill(piece.begin(), piece.end(), '\0');
    m_pieces.clear();
}

void CSocksNegotiation::SetMessage(const char* format, ...)
{
    char text[kSocksMessageSize];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message to fit the buffer and always ends it with a zero.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    m_message = text;
    m_bHasMessage = true;
}

void CSocksNegotiation::SetError(int error)
{
    m_nError = error;
    m_bHasError = true;
}

void CSocksNegotiation::Finish(int result)
{
    // Once the exchange is over, any unsent piece, a user name and password message included, is
    // zeroed and dropped.
    m_nResult = result;
    WipePieces();
}

// The two bytes of a request carry 1 to 65535; anything else would ask the
// proxy for another port (99999 as 34463, -1 as 65535). Nothing is sent
// for it.
bool CSocksNegotiation::IsDestinationPort(int port)
{
    if (port >= 1 && port <= 65535)
        return true;
    SetError(0);
    SetMessage("Destination port %d is outside 1-65535.", port);
    Finish(SOCKS_FAILED);
    return false;
}

void CSocksNegotiation::StartSocks4(const char* userId, const char* host, int port, bool socks4a)
{
    // Host and port are kept before any check, so a refusal message can name them later.
    m_bSocks4a = socks4a;
    m_pHost = host;
    m_nPort = port;
    if (!IsDestinationPort(port))
        return;
    // A longer id would have to be cut: the proxy would be asked for
    // another user. Nothing is sent for it.
    size_t userLength = strlen(userId);
    if (userLength > kMaxSocks4UserId) {
        SetError(0);
        SetMessage("SOCKS4 user id longer than %d bytes.", static_cast<int>(kMaxSocks4UserId));
        Finish(SOCKS_FAILED);
        return;
    }
    // Header 8 bytes, user id up to 253 and its zero, host up to its length.
    std::string request;
    // Version 4 and command 1 (connect), then the port with its high byte first: port 8080 gives
    // 0x1F, 0x90.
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
            // With EAI_SYSTEM the socket error number is stored; any other getaddrinfo code is
            // stored as the error itself.
            SetError(rc == EAI_SYSTEM ? SocketLastError() : rc);
            if (result != nullptr)
                freeaddrinfo(result);
            Finish(SOCKS_UNRESOLVED);
            return;
        }
        // The last address of the answer.
        struct addrinfo* last = result;
        while (last->ai_next != nullptr)
            last = last->ai_next;
        const struct sockaddr_in* in4 = reinterpret_cast<const struct sockaddr_in*>(last->ai_addr);
        // sin_addr is already in network order, so its four bytes are appended as they are.
        request.append(reinterpret_cast<const char*>(&in4->sin_addr.s_addr), 4);
        freeaddrinfo(result);
    }
    request.append(userId, userLength);
    request.push_back('\0');
    // firstPart covers the header plus the user id and its zero, which is where a long SOCKS4a
    // request is split.
    size_t firstPart = request.size();
    if (socks4a) {
        request.append(host);
        request.push_back('\0');
    }
    m_stage = SOCKS4_REQUEST;
    // Example: the 8-byte header, a 10-byte id with its zero (11) and a 300-byte host with its
    // zero (301) make 320 bytes, over 262, so pieces of 19 and 301 bytes are queued and sent on
    // two writable steps.
    if (static_cast<int>(request.size()) <= kSocks4aSingleSendMax) {
        m_pieces.push_back(request);
    } else {
        m_pieces.push_back(request.substr(0, firstPart));
        m_pieces.push_back(request.substr(firstPart));
    }
}

void CSocksNegotiation::StartSocks5(const char* user, const char* password, const char* host, int port)
{
    m_pUser = user;
    m_pPassword = password;
    m_pHost = host;
    m_nPort = port;
    if (!IsDestinationPort(port))
        return;
    // The SOCKS5 request gives the host length in a single byte.
    if (strlen(host) > 255) {
        SetError(0);
        SetMessage("SOCKS5 destination host name longer than 255 bytes.");
        Finish(SOCKS_NAME_TOO_LONG);
        return;
    }
    // The user name and password method needs a name of at least one byte:
    // a password alone would be dropped, and the proxy offered no
    // authentication. Nothing is sent for it.
    bool withUser = user[0] != '\0';
    if (!withUser && password[0] != '\0') {
        SetError(0);
        SetMessage("SOCKS5 password without a user name.");
        Finish(SOCKS_FAILED);
        return;
    }
    // Version 5, then the method count and the methods: 0 (no authentication) always, and 2 (user
    // name and password) only with a user. Without a user the greeting is {5, 1, 0}.
    const char greeting[4] = {5, static_cast<char>(withUser ? 2 : 1), 0, 2};
    QueueSend(SOCKS5_GREETING, std::string(greeting, withUser ? 4 : 3));
}

int CSocksNegotiation::Waits() const
{
    return IsSendStage() ? SOCKS_READY_WRITE : SOCKS_READY_READ;
}

bool CSocksNegotiation::IsSendStage() const
{
    return m_stage == SOCKS4_REQUEST || m_stage == SOCKS5_GREETING || m_stage == SOCKS5_AUTH ||
           m_stage == SOCKS5_REQUEST;
}

void CSocksNegotiation::QueueSend(TStage stage, const std::string& bytes)
{
    // The bytes are appended, not swapped in; Send completes a stage only when m_pieces is empty.
    m_stage = stage;
    m_pieces.push_back(bytes);
}

void CSocksNegotiation::ExpectRead(TStage stage, int end)
{
    m_stage = stage;
    // The bound address goes on behind the reply's first bytes.
    if (stage != SOCKS5_REPLY_ADDRESS)
        m_nReadAt = 0;
    // m_nReadEnd is an offset into m_reply, not a count, so the SOCKS5 address read goes on from
    // the 10 bytes already held.
    m_nReadEnd = end;
}

void CSocksNegotiation::Step(int ready, int error)
{
    if (IsOver())
        return;
    if (IsSendStage()) {
        // One whole message with one send call, once the socket is writable.
        if (ready != SOCKS_READY_WRITE) {
            // ready 0 means the wait timed out, stored as ETIMEDOUT; any other value that is not
            // write readiness stores the error passed in.
            SetError(ready == 0 ? ETIMEDOUT : error);
            Finish(SOCKS_FAILED);
            return;
        }
        Send();
        return;
    }
    // The first read readiness after the greeting is checked here, with its own messages; after
    // that the stage becomes SOCKS5_METHOD and this same Step goes on to read the two-byte answer.
    if (m_stage == SOCKS5_METHOD_WAIT) {
        // -1 is a failed wait, whose error number comes in error.
        if (ready == -1) {
            SetError(error);
            SetMessage("SOCKS5 nothing to read");
            Finish(SOCKS_FAILED);
            return;
        }
        if (ready == 0) {
            SetMessage("SOCKS5 read timeout");
            Finish(SOCKS_READ_TIMEOUT);
            return;
        }
        if ((ready & SOCKS_READY_EXCEPTION) != 0) {
            SetMessage("SOCKS5 read error occured");
            Finish(SOCKS_READ_EXCEPTION);
            return;
        }
        ExpectRead(SOCKS5_METHOD, 2);
    }
    Read(ready, error);
}

void CSocksNegotiation::Send()
{
    const std::string& piece = m_pieces.front();
    ssize_t sent;
    do {
        sent = SocketSend(m_nSocket, piece.data(), piece.size(), 0);
    } while (sent < 0 && SocketLastError() == EINTR);
    if (sent < 0 && WouldBlock(SocketLastError()))
        return; // writable without room after all: wait again
    // A short send fails the exchange, because a piece is never resent in parts; when sent is 0
    // the error stored is 0.
    if (sent != static_cast<ssize_t>(piece.size())) {
        SetError(sent < 0 ? SocketLastError() : 0);
        Finish(SOCKS_FAILED);
        return;
    }
    std::string& done = m_pieces.front();
    // The sent bytes are zeroed before the piece is dropped.
    std::fill(done.begin(), done.end(), '\0');
    m_pieces.erase(m_pieces.begin());
    // A split SOCKS4a request still has its host piece to send on the next writable step.
    if (!m_pieces.empty())
        return;
    switch (m_stage) {
    case SOCKS4_REQUEST:
        ExpectRead(SOCKS4_REPLY, 8);
        break;
    case SOCKS5_GREETING:
        // No read is set up yet: the next Step first checks readiness in SOCKS5_METHOD_WAIT.
        m_stage = SOCKS5_METHOD_WAIT;
        break;
    case SOCKS5_AUTH:
        ExpectRead(SOCKS5_AUTH_REPLY, 2);
        break;
    default:
        // After SOCKS5_REQUEST, 10 bytes are read first, the size of a reply with an IPv4 bound
        // address; ReadDone asks for more for the other address types.
        ExpectRead(SOCKS5_REPLY, 10);
        break;
    }
}

void CSocksNegotiation::Read(int ready, int error)
{
    // ready 0 is a timeout.
    if (ready == 0) {
        ReadFailed(true);
        return;
    }
    // A failed wait, or readiness without the read or exception bit, fails the read; only a failed
    // wait brings an error number.
    if (ready < 0 || (ready & (SOCKS_READY_READ | SOCKS_READY_EXCEPTION)) == 0) {
        if (ready < 0)
            SetError(error);
        ReadFailed(false);
        return;
    }
    ssize_t n;
    do {
        n = SocketRecv(m_nSocket, reinterpret_cast<char*>(m_reply) + m_nReadAt,
                       static_cast<size_t>(m_nReadEnd - m_nReadAt), 0);
    } while (n < 0 && SocketLastError() == EINTR);
    if (n < 0 && WouldBlock(SocketLastError()))
        return; // readiness without data: wait again
    // n 0 is the proxy closing the connection, so the error stays 0.
    if (n <= 0) {
        SetError(n < 0 ? SocketLastError() : 0);
        ReadFailed(false);
        return;
    }
    // A partial read only moves m_nReadAt on; the next readable step asks for the rest.
    m_nReadAt += static_cast<int>(n);
    if (m_nReadAt == m_nReadEnd)
        ReadDone();
}

void CSocksNegotiation::ReadFailed(bool timedOut)
{
    switch (m_stage) {
    case SOCKS4_REPLY:
        // For a SOCKS4 reply only a timeout gets a message; any other failure finishes without
        // one, and FailureCause falls back to the error number or its default text.
        if (!timedOut) {
            Finish(SOCKS_FAILED);
            return;
        }
        SetMessage(m_bSocks4a ? "SOCKS4a reply timed out" : "SOCKS4 reply timed out");
        break;
    case SOCKS5_METHOD:
        if (!timedOut)
            SetMessage("Unable to receive initial SOCKS5 response.");
        else
            SetMessage("SOCKS5 read timeout");
        break;
    case SOCKS5_AUTH_REPLY:
        if (!timedOut)
            SetMessage("Unable to receive SOCKS5 sub-negotiation response.");
        else
            SetMessage("SOCKS5 sub-negotiation response timed out");
        break;
    default:
        if (!timedOut)
            SetMessage("Failed to receive SOCKS5 connect request ack.");
        else
            SetMessage("SOCKS5 connect request ack timed out");
        break;
    }
    Finish(timedOut ? SOCKS_READ_TIMEOUT : SOCKS_FAILED);
}

void CSocksNegotiation::ReadDone()
{
    switch (m_stage) {
    case SOCKS4_REPLY: {
        // The first reply byte must be 0, the SOCKS4 reply version.
        if (m_reply[0] != 0) {
            Finish(SOCKS_FAILED);
            return;
        }
        int code = m_reply[1];
        // Code 90 grants the request; 91 to 93 have named reasons, and any other code is reported
        // as "Unknown.".
        if (code == 90) {
            SetMessage(m_bSocks4a ? "SOCKS4a request granted.\n" : "SOCKS4 request granted.\n");
            Finish(SOCKS_OK);
            return;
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
        SetMessage("Can't complete SOCKS4 connection to %s:%d. (%d), %s", m_pHost, m_nPort, code, reason);
        Finish(SOCKS_FAILED);
        return;
    }
    case SOCKS5_METHOD:
        if (m_reply[0] != 5) {
            SetMessage("Received invalid version in initial SOCKS5 response.");
            Finish(SOCKS_FAILED);
            return;
        }
        switch (m_reply[1]) {
        case 0:
            // Method 0 needs no authentication, so the connect request goes out at once.
            SendSocks5Request();
            return;
        case 2: {
            size_t userLength = strlen(m_pUser);
            size_t passwordLength = strlen(m_pPassword);
            // The one-byte lengths cannot carry more.
            if (userLength > kMaxSocks5Credential || passwordLength > kMaxSocks5Credential) {
                SetMessage("SOCKS5 user name or password longer than 255 bytes.");
                Finish(SOCKS_FAILED);
                return;
            }
            std::string auth;
            auth.reserve(3 + userLength + passwordLength);
            // Sub-negotiation version 1, then the user name and the password, each behind a
            // one-byte length.
            auth.push_back(1);
            auth.push_back(static_cast<char>(userLength));
            auth.append(m_pUser, userLength);
            auth.push_back(static_cast<char>(passwordLength));
            auth.append(m_pPassword, passwordLength);
            QueueSend(SOCKS5_AUTH, auth);
            // The local copy is zeroed here; the queued copy is zeroed after it is sent, or by
            // WipePieces.
            std::fill(auth.begin(), auth.end(), '\0');
            return;
        }
        case 1:
            SetMessage("SOCKS5 GSSAPI per-message authentication is not supported.");
            break;
        case 255:
            if (m_pUser[0] != '\0')
                SetMessage("No authentication method was acceptable.");
            else
                SetMessage("No authentication method was acceptable. (It is quite likely that the SOCKS5 server "
                           "wanted a username/password, since none was supplied to the server on this connection.)");
            break;
        default:
            SetMessage("Undocumented SOCKS5 mode attempted to be used by server.");
            break;
        }
        Finish(SOCKS_FAILED);
        return;
    case SOCKS5_AUTH_REPLY:
        // Only the status byte decides; the first byte is printed but not checked.
        if (m_reply[1] != 0) {
            SetMessage("User was rejected by the SOCKS5 server (%d %d).", m_reply[0], m_reply[1]);
            Finish(SOCKS_FAILED);
            return;
        }
        SendSocks5Request();
        return;
    case SOCKS5_REPLY: {
        if (m_reply[0] != 5) {
            SetMessage("SOCKS5 reply has wrong version, version should be 5.");
            Finish(SOCKS_FAILED);
            return;
        }
        if (m_reply[1] != 0) {
            // The front asked for: the address fields of a refusal are not
            // meaningful (0.0.0.0:0 from most proxies).
            SetMessage("Can't complete SOCKS5 connection to %s:%d. (%d)", m_pHost, m_nPort, m_reply[1]);
            Finish(SOCKS_FAILED);
            return;
        }
        // The rest of the bound address, read and dropped.
        int total = 10;
        // Address type 3 is a name whose length is reply byte 4, so the reply is 4 header bytes, 1
        // length byte, the name and 2 port bytes: a 9-byte name makes 16. Type 4 is IPv6, 4 + 16 +
        // 2 = 22. Any other type is covered by the 10 bytes already read.
        if (m_reply[3] == 3)
            total = m_reply[4] + 7;
        else if (m_reply[3] == 4)
            total = 22;
        if (total > 10) {
            ExpectRead(SOCKS5_REPLY_ADDRESS, total);
            return;
        }
        Finish(SOCKS_OK);
        return;
    }
    default:
        // SOCKS5_REPLY_ADDRESS: the bound address has been read in full and is dropped.
        Finish(SOCKS_OK);
        return;
    }
}

void CSocksNegotiation::SendSocks5Request()
{
    size_t hostLength = strlen(m_pHost);
    std::string request;
    request.push_back(5);
    request.push_back(1);
    request.push_back(0);
    // Address type 3 sends the host as a name for the proxy to resolve; StartSocks5 already
    // checked that its length fits in the one byte below.
    request.push_back(3);
    request.push_back(static_cast<char>(hostLength));
    request.append(m_pHost, hostLength);
    // The port goes high byte first, as in the SOCKS4 request.
    request.push_back(static_cast<char>((m_nPort >> 8) & 0xFF));
    request.push_back(static_cast<char>(m_nPort & 0xFF));
    QueueSend(SOCKS5_REQUEST, request);
}
