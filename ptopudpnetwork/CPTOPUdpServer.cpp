/*
 * The constructor binds one datagram socket that all channels share. Accept peeks at the sender of
 * the next queued datagram and, through AddPeer, makes a channel only the first time that sender's
 * key enters m_peers. RemovePeer forgets a key, so a later datagram from that peer makes a new
 * channel; HasPeer tests it. Each of these reads or changes the set under m_mutex. PeerKey turns
 * an address into the "address:port" text the set holds.
 */
#include "ptopudpnetwork/CPTOPUdpServer.h"

#include "platform/FatalError.h"
#include "platform/CMutexGuard.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "ptopudpnetwork/CPTOPUdpChannel.h"
#include "ptopudpnetwork/CPTOPUdpClient.h"

#include "platform/SocketApi.h"
#include <cstdio>
#include <cstring>

#define KQ_SOURCE_FILE "..\\..\\source\\ptopudpnetwork\\PTOPUdpServer"

CPTOPUdpServer::CPTOPUdpServer(CServiceName* name) : CServerBase(name), m_hSocket(-1)
{
    m_hSocket = CreateSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_hSocket == -1)
        ReportRuntimeErrorAt("Can not create socket for peer-to-peer udp CServer", 13, KQ_SOURCE_FILE);
    SetSocketOptionOn(m_hSocket, SOL_SOCKET, SO_REUSEADDR);

    // The port stays an int so that the range check below sees it before the cast to 16 bits; 0
    // asks the kernel for any free port.
    int port = name->Port();
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    // A port outside 0-65535 is refused, never bound modulo 65536.
    if (port < 0 || port > 65535 || bind(m_hSocket, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0)
        ReportRuntimeErrorAt("Can not bind port for peer-to-peer udp CServer", 22, KQ_SOURCE_FILE);

    if (!SetSocketNonBlocking(m_hSocket))
        ReportRuntimeErrorAt("Can not set FIONBIO for socket", 44, KQ_SOURCE_FILE);
    int size = kPTOPUdpSocketBufferSize;
    SocketSetOption(m_hSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    SocketSetOption(m_hSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

CPTOPUdpServer::~CPTOPUdpServer()
{
    {
        CMutexGuard guard(&m_mutex);
        // The set is cleared under the lock, so a channel removing its peer on another thread does
        // not touch it at the same time.
        m_peers.clear();
    }
    if (m_hSocket != -1)
        CloseSocket(m_hSocket);
}

std::string CPTOPUdpServer::PeerKey(const struct sockaddr_in* peer)
{
    char address[INET_ADDRSTRLEN];
    // A failed conversion leaves an empty address, and the key becomes ":port".
    if (inet_ntop(AF_INET, &peer->sin_addr, address, sizeof(address)) == nullptr)
        address[0] = '\0';
    char key[INET_ADDRSTRLEN + 8];
    snprintf(key, sizeof(key), "%s:%d", address, static_cast<int>(ntohs(peer->sin_port)));
    return key;
}

int CPTOPUdpServer::GetLocalPort() const
{
    struct sockaddr_in local;
    socklen_t length = sizeof(local);
    // When getsockname fails this returns 0.
    if (getsockname(m_hSocket, reinterpret_cast<struct sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

CChannel* CPTOPUdpServer::Accept()
{
    // MSG_PEEK leaves the datagram queued, so the channel made for its sender can still read it
    // whole; head is only somewhere to put the peeked bytes, which are not used.
    char head[50];
    struct sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    memset(&from, 0, sizeof(from));
    from.sin_family = AF_INET;
    // Nothing queued leaves the address at 0.0.0.0, which is never a peer.
    SocketRecvFrom(m_hSocket, head, sizeof(head), MSG_PEEK, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    // A sender already in m_peers has a channel of its own, so null is returned and the datagram
    // is left queued.
    if (!AddPeer(&from))
        return nullptr;
    return CreateChannel(m_hSocket, &from);
}

bool CPTOPUdpServer::AddPeer(const struct sockaddr_in* peer)
{
    if (peer->sin_addr.s_addr == htonl(INADDR_ANY))
        return false;
    std::string key = PeerKey(peer);
    {
        CMutexGuard guard(&m_mutex);
        // insert reports false for a key already present; this is how a repeated sender is
        // refused.
        if (!m_peers.insert(key).second)
            return false;
    }
    printf("create peer-to-peer channel ok %s\n", key.c_str());
    return true;
}

void CPTOPUdpServer::RemovePeer(const struct sockaddr_in* peer)
{
    std::string key = PeerKey(peer);
    CMutexGuard guard(&m_mutex);
    // Erasing an unknown key changes nothing and prints nothing.
    if (m_peers.erase(key) > 0)
        printf("remove peer-to-peer channel ok %s\n", key.c_str());
}

bool CPTOPUdpServer::HasPeer(const struct sockaddr_in* peer)
{
    std::string key = PeerKey(peer);
    CMutexGuard guard(&m_mutex);
    return m_peers.count(key) > 0;
}

CChannel* CPTOPUdpServer::CreateChannel(int socket, const struct sockaddr_in* peer)
{
    // Every channel gets the same socket, and the server still closes it in its destructor.
    return new CPTOPUdpChannel(socket, peer, this);
}
