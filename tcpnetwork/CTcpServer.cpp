/*
 * Listens for incoming IPv4 TCP connections. The constructor creates, binds, makes non-blocking
 * and listens, and each failure goes to REPORT_RUNTIME_ERROR. Accept passes each waiting
 * connection to CreateChannel, which wraps it as a CTcpChannel with Nagle's algorithm off. The
 * destructor closes the listening socket.
 */
#include "tcpnetwork/CTcpServer.h"

#include "platform/FatalError.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "tcpnetwork/CTcpChannel.h"

#include "platform/SocketApi.h"
#include <cctype>
#include <cstdio>
#include <cstring>

#define KQ_SOURCE_FILE "..\\..\\source\\tcpnetwork\\TcpServer"

CTcpServer::CTcpServer(CServiceName* name) : CServerBase(name), m_hSocket(-1)
{
    m_hSocket = CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_hSocket == -1)
        REPORT_RUNTIME_ERROR("Can not create socket for tcp CServer");
    SetSocketOptionOn(m_hSocket, SOL_SOCKET, SO_REUSEADDR);

    // A port beyond 65535 would be bound modulo 65536, to another port.
    if (name->Port() < 0 || name->Port() > 65535)
        REPORT_RUNTIME_ERROR("Can not bind port for tcp CServer");
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // The cast to 16 bits is safe only because of the range check above; htons puts the port in
    // network order.
    address.sin_port = htons(static_cast<uint16_t>(name->Port()));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A dotted host limits the server to that local address (a server on
    // 127.0.0.1 is reachable from this machine only); otherwise every local
    // address is served.
    const char* host = name->Host();
    // Only a digit-led host is parsed, so a name such as localhost is not resolved and binds every
    // address; a digit-led host that does not parse stops construction.
    if (isdigit(static_cast<unsigned char>(host[0])) && !ParseIPv4Text(host, &address.sin_addr))
        REPORT_RUNTIME_ERROR("Can not bind port for tcp CServer");
    if (bind(m_hSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0)
        REPORT_RUNTIME_ERROR("Can not bind port for tcp CServer");
    // Non-blocking, so Accept returns null instead of waiting when no connection is queued.
    if (!SetSocketNonBlocking(m_hSocket))
        REPORT_RUNTIME_ERROR("Can not set FIONBIO for socket");
    // A backlog of 5 connections that are queued but not yet accepted.
    if (listen(m_hSocket, 5) != 0)
        REPORT_RUNTIME_ERROR("Server can not listen");
}

CTcpServer::~CTcpServer()
{
    if (m_hSocket != -1)
        CloseSocket(m_hSocket);
}

CChannel* CTcpServer::Accept()
{
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    int sock = AcceptSocket(m_hSocket, reinterpret_cast<struct sockaddr*>(&address), &length);
    if (sock < 0)
        return nullptr;
    // Small messages go out at once; a failure here is only printed and the connection is still
    // accepted.
    if (!SetSocketOptionOn(sock, IPPROTO_TCP, TCP_NODELAY))
        perror("setsockopt of TCP_NODELAY error");
    return CreateChannel(sock);
}

CChannel* CTcpServer::CreateChannel(int socket)
{
    return new CTcpChannel(socket);
}
