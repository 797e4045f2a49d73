#include "tcpnetwork/CTcpClient.h"

#include "platform/FatalError.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "tcpnetwork/CTcpChannel.h"

#include <cerrno>
#include <cstdio>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#define KQ_SOURCE_FILE "..\\..\\source\\tcpnetwork\\TcpClient"

CTcpClient::CTcpClient(int connectTimeoutMs) : m_nConnectTimeoutMs(connectTimeoutMs)
{
}

CTcpClient::~CTcpClient()
{
}

CChannel* CTcpClient::AttachSocket(CServiceName* name, int socket)
{
    (void)name;
    m_pErrorText = nullptr;
    return new CTcpChannel(socket);
}

CChannel* CTcpClient::CreateChannel(int socket)
{
    return new CTcpChannel(socket);
}

CChannel* CTcpClient::Connect(CServiceName* name)
{
    bool ipv6 = name->IsIPv6();
    int sock = CreateSocket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == -1) {
        perror("Create Socket Failed\n");
        REPORT_DESIGN_ERROR("Can not create socket for tcp CClient");
    }
    if (!SetSocketOptionOn(sock, IPPROTO_TCP, TCP_NODELAY))
        perror("setsockopt of TCP_NODELAY error");
    SetSocketOptionOn(sock, SOL_SOCKET, SO_REUSEADDR);
    if (!SetSocketNonBlocking(sock))
        REPORT_RUNTIME_ERROR("Can not set FIONBIO for socket");

    struct sockaddr_storage address;
    socklen_t length;
    if (ipv6) {
        TResolveResult resolved =
            ResolveIPv6(name->Host(), name->Port(), reinterpret_cast<struct sockaddr_in6*>(&address));
        if (resolved != RESOLVE_OK) {
            perror(resolved == RESOLVE_NO_ADDRESS ? "Could not connect" : "Failed getaddrinfo");
            close(sock);
            return nullptr;
        }
        length = sizeof(struct sockaddr_in6);
    } else {
        if (name->Port() == 0)
            REPORT_DESIGN_ERROR("Invalid port");
        if (ResolveIPv4(name->Host(), name->Port(), reinterpret_cast<struct sockaddr_in*>(&address)) != RESOLVE_OK) {
            close(sock);
            return nullptr;
        }
        length = sizeof(struct sockaddr_in);
    }

    TConnectResult connected =
        ConnectAndWait(sock, reinterpret_cast<struct sockaddr*>(&address), length, m_nConnectTimeoutMs);
    if (connected != CONNECT_OK) {
        m_pErrorText = connected == CONNECT_TIMED_OUT ? "Can not connect to CServer due to timeout"
                                                      : "Can not connect to CServer";
        close(sock);
        return nullptr;
    }

    m_pErrorText = nullptr;
    return CreateChannel(sock);
}
