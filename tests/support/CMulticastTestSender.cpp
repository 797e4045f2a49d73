#include "support/CMulticastTestSender.h"

#include "ZEBFieldStructs.h"
#include "support/CUdpTestSender.h"

#include "platform/SocketApi.h"

#include <cstring>
#include <random>
#include <stdexcept>

namespace {

int OpenMulticastSocket(int* port)
{
    int s = SocketOpen(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw std::runtime_error("multicast test sender: socket");
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A receiver of the group takes the same port: on Windows, where it binds
    // to any address, that bind overlaps this one and is allowed only when
    // both sockets ask for it (under Wine, as on Linux).
    int reuse = 1;
    SocketSetOption(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (bind(s, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
        CloseSocket(s);
        throw std::runtime_error("multicast test sender: bind");
    }
    socklen_t length = sizeof(local);
    getsockname(s, reinterpret_cast<struct sockaddr*>(&local), &length);
    *port = ntohs(local.sin_port);
    struct in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    SocketSetOption(s, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    // Integers: Linux takes them as well as bytes, Winsock only them.
    int on = 1;
    SocketSetOption(s, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on));
    int ttl = 0; // never leaves the host
    SocketSetOption(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    return s;
}

} // namespace

CMulticastTestSender::CMulticastTestSender() : m_nSocket(-1), m_nForeignSocket(-1), m_nPort(0)
{
    m_nSocket = OpenMulticastSocket(&m_nPort);
    int foreignPort = 0;
    m_nForeignSocket = OpenMulticastSocket(&foreignPort);
    // A group of its own per sender, so that runs side by side do not mix.
    std::random_device device;
    unsigned value = device();
    m_GroupIP = "239.255." + std::to_string(1 + value % 250) + "." + std::to_string(1 + (value >> 8) % 250);
}

CMulticastTestSender::~CMulticastTestSender()
{
    CloseSocket(m_nSocket);
    CloseSocket(m_nForeignSocket);
}

void CMulticastTestSender::FillGroupInfo(CZEBMulticastGroupInfoField* info) const
{
    std::memset(info, 0, sizeof(*info));
    std::strncpy(info->GroupIP, m_GroupIP.c_str(), sizeof(info->GroupIP) - 1);
    std::strncpy(info->SourceIP, "127.0.0.1", sizeof(info->SourceIP) - 1);
    info->GroupPort = m_nPort;
}

bool CMulticastTestSender::SendOn(int socket, const std::string& bytes)
{
    struct sockaddr_in group;
    std::memset(&group, 0, sizeof(group));
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(m_nPort));
    inet_pton(AF_INET, m_GroupIP.c_str(), &group.sin_addr);
    ssize_t n = SocketSendTo(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&group),
                             sizeof(group));
    return n == static_cast<ssize_t>(bytes.size());
}

bool CMulticastTestSender::Send(const std::string& bytes)
{
    return SendOn(m_nSocket, bytes);
}

bool CMulticastTestSender::SendFromForeignPort(const std::string& bytes)
{
    return SendOn(m_nForeignSocket, bytes);
}

bool CMulticastTestSender::SendDepthMarketData(const CZEBDepthMarketDataField& field)
{
    return Send(CUdpTestSender::DepthMarketDataRecord(1, field));
}

bool CMulticastTestSender::SendForQuote(const CZEBForQuoteRspField& field)
{
    return Send(CUdpTestSender::ForQuoteRecord(field));
}
