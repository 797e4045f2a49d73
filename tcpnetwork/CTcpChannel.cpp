/*
 * Wraps a connected TCP socket as a stream channel. The constructor makes the socket non-blocking.
 * ReadImp and WriteImp turn each socket result into the channel's convention: a positive byte
 * count, 0 for "nothing now, try again", or -1 for a connection that is over. GetRemoteName writes
 * the peer's IP text into a member buffer that each call reuses.
 */
#include "tcpnetwork/CTcpChannel.h"

#include "platform/FatalError.h"
#include "network/SocketUtil.h"

#include "platform/SocketApi.h"
#include <cerrno>
#include <cstring>

#define KQ_SOURCE_FILE "..\\..\\source\\tcpnetwork\\TcpChannel"

CTcpChannel::CTcpChannel(int socket) : CChannel(CHANNEL_TYPE_STREAM, socket)
{
    m_remoteName[0] = '\0';
    if (!SetSocketNonBlocking(socket))
        REPORT_RUNTIME_ERROR("Can not set FIONBIO\n");
}

CTcpChannel::~CTcpChannel()
{
}

int CTcpChannel::ReadImp(int length, char* buffer)
{
    if (length <= 0)
        return 0; // a zero-length recv would look like a closed peer
    ssize_t result = SocketRecv(m_hSocket, buffer, static_cast<size_t>(length), 0);
    if (result > 0)
        return static_cast<int>(result);
    if (result == 0)
        return -1; // the peer closed the connection
    // EAGAIN, EWOULDBLOCK and an interrupted call mean no data is there yet, so the channel gets 0
    // and stays open; any other error ends the connection.
    if (SocketLastError() == EAGAIN || SocketLastError() == EWOULDBLOCK || SocketLastError() == EINTR)
        return 0;
    return -1;
}

int CTcpChannel::WriteImp(int length, const char* data)
{
    if (length <= 0)
        return 0;
    ssize_t result = SocketSend(m_hSocket, data, static_cast<size_t>(length), 0);
    if (result > 0)
        return static_cast<int>(result);
    // A send that takes nothing for a positive length counts as a broken connection, not as a
    // retry.
    if (result == 0)
        return -1;
    if (SocketLastError() == EAGAIN || SocketLastError() == EWOULDBLOCK || SocketLastError() == EINTR)
        return 0;
    return -1;
}

bool CTcpChannel::DisconnectImp()
{
    CloseSocket(m_hSocket);
    return false;
}

const char* CTcpChannel::GetRemoteName()
{
    // Cleared first, so a failed getpeername or a family other than IPv4 or IPv6 gives an empty
    // string.
    m_remoteName[0] = '\0';
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (getpeername(m_hSocket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return m_remoteName;
    if (address.ss_family == AF_INET6) {
        const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
        // The 66-byte buffer has room for the longest IPv6 text form (46 bytes with its
        // terminator).
        if (inet_ntop(AF_INET6, &in6->sin6_addr, m_remoteName, sizeof(m_remoteName)) == nullptr)
            m_remoteName[0] = '\0';
    } else if (address.ss_family == AF_INET) {
        const struct sockaddr_in* in4 = reinterpret_cast<const struct sockaddr_in*>(&address);
        if (inet_ntop(AF_INET, &in4->sin_addr, m_remoteName, sizeof(m_remoteName)) == nullptr)
            m_remoteName[0] = '\0';
    }
    return m_remoteName;
}
