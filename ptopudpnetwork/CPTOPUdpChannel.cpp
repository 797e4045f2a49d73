#include "ptopudpnetwork/CPTOPUdpChannel.h"

#include "platform/FatalError.h"
#include "network/SocketUtil.h"
#include "ptopudpnetwork/CPTOPUdpServer.h"

#include "platform/SocketApi.h"
#include <cerrno>
#include <cstring>

namespace {

// Would-block and interrupted calls mean "nothing now", as for TCP.
bool IsTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == 0;
}

} // namespace

CPTOPUdpChannel::CPTOPUdpChannel(int socket, const struct sockaddr_in* peer, CPTOPUdpServer* server)
    : CChannel(CHANNEL_TYPE_DATAGRAM, socket), m_pServer(server), m_nDropped(0)
{
    memcpy(&m_peer, peer, sizeof(m_peer));
    m_remoteName[0] = '\0';
    if (!SetSocketOptionOn(socket, SOL_SOCKET, SO_BROADCAST))
        ReportRuntimeErrorAt("Can not setsockopt\n", 19, "..\\..\\source\\ptopudpnetwork\\PTOPUdpChannel");
}

CPTOPUdpChannel::~CPTOPUdpChannel()
{
    if (m_pServer != nullptr)
        m_pServer->RemovePeer(&m_peer);
}

bool CPTOPUdpChannel::SameAddress(const struct sockaddr_in& a, const struct sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

const char* CPTOPUdpChannel::GetRemoteName()
{
    m_remoteName[0] = '\0';
    struct sockaddr_in address;
    socklen_t length = sizeof(address);
    memset(&address, 0, sizeof(address));
    if (getpeername(m_hSocket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return m_remoteName;
    if (inet_ntop(AF_INET, &address.sin_addr, m_remoteName, sizeof(m_remoteName)) == nullptr)
        m_remoteName[0] = '\0';
    return m_remoteName;
}

int CPTOPUdpChannel::ReadImp(int length, char* buffer)
{
    if (length <= 0 || buffer == nullptr)
        return 0;
    return m_pServer != nullptr ? ReadShared(length, buffer) : ReadOwn(length, buffer);
}

int CPTOPUdpChannel::ReadOwn(int length, char* buffer)
{
    // One receive per datagram: the source is checked after the fact, and a
    // datagram from anyone but the peer is dropped. MSG_TRUNC gives the
    // datagram's real length, so one longer than the buffer is seen.
    for (int drops = 0; drops <= kPTOPUdpMaxDropsPerRead; drops++) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        memset(&from, 0, sizeof(from));
        ssize_t got = SocketRecvFrom(m_hSocket, buffer, static_cast<size_t>(length), MSG_TRUNC,
                                     reinterpret_cast<struct sockaddr*>(&from), &fromLength);
        if (got < 0)
            return IsTransient(SocketLastError()) ? 0 : -1;
        if (!SameAddress(from, m_peer)) {
            m_nDropped++;
            continue;
        }
        if (got == 0)
            return -1; // an empty datagram from the peer
        if (got > length)
            return -1; // longer than the buffer: cut off and lost
        return static_cast<int>(got);
    }
    return 0;
}

int CPTOPUdpChannel::ReadShared(int length, char* buffer)
{
    // The socket is the server's: look at the head datagram first and leave
    // it for its own channel when it is not from this peer.
    struct sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    memset(&from, 0, sizeof(from));
    ssize_t got = SocketRecvFrom(m_hSocket, buffer, static_cast<size_t>(length), MSG_PEEK,
                                 reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    if (got < 0 || !SameAddress(from, m_peer))
        return 0;
    got = SocketRecv(m_hSocket, buffer, static_cast<size_t>(length), MSG_TRUNC);
    if (got < 0)
        return IsTransient(SocketLastError()) ? 0 : -1;
    if (got == 0 || got > length)
        return -1;
    return static_cast<int>(got);
}

int CPTOPUdpChannel::WriteImp(int length, const char* data)
{
    if (length < 0 || (length > 0 && data == nullptr))
        return -1;
    std::lock_guard<std::mutex> guard(m_socketMutex);
    if (!IsConnected())
        return -1; // closed since the caller's check
    ssize_t sent = SocketSendTo(m_hSocket, data, static_cast<size_t>(length), 0,
                                reinterpret_cast<const struct sockaddr*>(&m_peer), sizeof(m_peer));
    if (sent > 0)
        return static_cast<int>(sent);
    if (sent == 0)
        return -1;
    return IsTransient(SocketLastError()) ? 0 : -1;
}

bool CPTOPUdpChannel::DisconnectImp()
{
    std::lock_guard<std::mutex> guard(m_socketMutex);
    if (m_pServer == nullptr)
        CloseSocket(m_hSocket);
    return false;
}
