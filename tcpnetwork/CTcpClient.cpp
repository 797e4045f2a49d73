#include "tcpnetwork/CTcpClient.h"

#include "datastruct/FatalError.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "tcpnetwork/CTcpChannel.h"

#include <cerrno>
#include <cstdio>
#include "platform/SocketApi.h"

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

    if (!ipv6 && name->Port() == 0)
        REPORT_DESIGN_ERROR(name->Describe("Invalid port").c_str());
    // A name that does not resolve is said on standard error.
    struct sockaddr_storage address;
    socklen_t length = 0;
    if (!ResolveConnectAddress(*name, &address, &length)) {
        CloseSocket(sock);
        return nullptr;
    }
    int result = connect(sock, reinterpret_cast<struct sockaddr*>(&address), length);

    if (result != 0) {
        if (!IsConnectPending(SocketLastError())) {
            CloseSocket(sock);
            m_pErrorText = "Can not connect to CServer";
            return nullptr;
        }
        TSocketWait pfd = {sock, kSocketWritable, 0};
        int ready;
        do {
            ready = SocketWait(&pfd, 1, m_nConnectTimeoutMs);
        } while (ready < 0 && SocketLastError() == EINTR);
        if (ready == 0) {
            m_pErrorText = "Can not connect to CServer due to timeout";
            CloseSocket(sock);
            return nullptr;
        }
        // A refused connect also shows as writable here: only a socket
        // without a pending error and with a peer has connected.
        if (ready < 0 || (pfd.revents & kSocketWritable) == 0 || !IsSocketConnected(sock)) {
            CloseSocket(sock);
            m_pErrorText = "Can not connect to CServer";
            return nullptr;
        }
    }

    m_pErrorText = nullptr;
    return CreateChannel(sock);
}
