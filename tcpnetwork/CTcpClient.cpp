/*
 * Opens outgoing TCP connections and wraps each connected socket in a CTcpChannel. Connect creates
 * a non-blocking socket of the name's family and resolves the address. ConnectAndKeep then waits
 * up to the time-out, and KeepConnectedSocket refuses a socket that connected to itself. The error
 * text is cleared on success and set to a reason when the connect fails, and the socket is closed
 * on each path that returns null after it was created.
 */
#include "tcpnetwork/CTcpClient.h"

#include "network/AddressDiagnostic.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "platform/FatalError.h"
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
    // The name is ignored, and no self-connect check is made on an attached socket; clearing the
    // error text marks success.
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

    // Port 0 is refused only for IPv4 names; an IPv6 name with port 0 goes on to resolution.
    if (!ipv6 && name->Port() == 0)
        REPORT_DESIGN_ERROR(name->Describe("Invalid port").c_str());
    // A name that does not resolve is said on standard error.
    struct sockaddr_storage address;
    socklen_t length = 0;
    if (!ResolveConnectAddress(*name, &address, &length)) {
        CloseSocket(sock);
        return nullptr;
    }

    if (!ConnectAndKeep(name, sock, reinterpret_cast<struct sockaddr*>(&address), length, m_nConnectTimeoutMs))
        return nullptr;

    m_pErrorText = nullptr;
    return CreateChannel(sock);
}

bool CTcpClient::ConnectAndKeep(CServiceName* name, int socket, const struct sockaddr* address, socklen_t length,
                                int timeoutMs)
{
    // The time-out is told apart from other failures only to choose the error text.
    TConnectResult connected = ConnectAndWait(socket, address, length, timeoutMs);
    if (connected != CONNECT_OK) {
        m_pErrorText =
            connected == CONNECT_TIMED_OUT ? "Can not connect to CServer due to timeout" : "Can not connect to CServer";
        CloseSocket(socket);
        return false;
    }
    return KeepConnectedSocket(name, socket);
}

bool CTcpClient::KeepConnectedSocket(CServiceName* name, int socket)
{
    // A connect to a local port with no listener can pick that same port as its source, and TCP's
    // simultaneous open then joins the socket to itself; such a socket is closed rather than
    // handed out.
    if (!IsSelfConnected(socket))
        return true;
    CloseSocket(socket);
    m_pErrorText = "Can not connect to CServer";
    PrintAddressDiagnostic("Can not connect to", *name, kSelfConnectedCause);
    return false;
}
