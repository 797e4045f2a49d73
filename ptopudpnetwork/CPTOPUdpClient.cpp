/*
 * Connect opens an IPv4 datagram socket, resolves the name's host and port into a peer address,
 * makes the socket non-blocking with large buffers and hands both to a new channel through
 * CreateChannel. A failed resolve closes the socket and returns null with m_pErrorText set. The
 * socket is never bound or connected, so its first send picks the local port.
 */
#include "ptopudpnetwork/CPTOPUdpClient.h"

#include "network/AddressDiagnostic.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "platform/FatalError.h"
#include "ptopudpnetwork/CPTOPUdpChannel.h"

#include <string>
#include "platform/SocketApi.h"

#define KQ_SOURCE_FILE "..\\..\\source\\ptopudpnetwork\\PTOPUdpClient"

CPTOPUdpClient::CPTOPUdpClient() : m_hSocket(-1)
{
}

CPTOPUdpClient::~CPTOPUdpClient()
{
}

CChannel* CPTOPUdpClient::AttachSocket(CServiceName* name, int socket)
{
    (void)name;
    (void)socket;
    return nullptr;
}

CChannel* CPTOPUdpClient::CreateChannel(const struct sockaddr_in* peer)
{
    // The channel gets no server, unlike the channels CPTOPUdpServer::CreateChannel makes, which
    // get the server itself.
    return new CPTOPUdpChannel(m_hSocket, peer, nullptr);
}

CChannel* CPTOPUdpClient::Connect(CServiceName* name)
{
    // Each call makes a new socket and overwrites m_hSocket; an earlier socket stays with the
    // channel that was made on it.
    m_hSocket = CreateSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_hSocket != -1)
        SetSocketOptionOn(m_hSocket, SOL_SOCKET, SO_REUSEADDR);

    if (name->Port() == 0)
        ReportDesignErrorAt(name->Describe("Invalid port").c_str(), 32, KQ_SOURCE_FILE);
    struct sockaddr_in peer;
    std::string cause;
    TResolveResult resolved = ResolveIPv4(name->Host(), name->Port(), &peer, &cause);
    if (resolved != RESOLVE_OK) {
        PrintAddressDiagnostic(resolved == RESOLVE_BAD_ADDRESS ? "Invalid address in" : "Can not find host by name in",
                               *name, cause);
        // A host that does not resolve, or a text that is no dotted address
        // (never taken for the broadcast address): no channel; the caller
        // tries again later.
        m_pErrorText = resolved == RESOLVE_BAD_ADDRESS ? "Invalid address" : "Can not resolve host";
        if (m_hSocket != -1)
            CloseSocket(m_hSocket);
        m_hSocket = -1;
        return nullptr;
    }

    // A socket that could not be created fails here too.
    if (m_hSocket == -1 || !SetSocketNonBlocking(m_hSocket))
        ReportRuntimeErrorAt("Can not set FIONBIO for socket", 78, KQ_SOURCE_FILE);
    int size = kPTOPUdpSocketBufferSize;
    SocketSetOption(m_hSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    SocketSetOption(m_hSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));

    // The error text is cleared only on success, so a text left by an earlier failed call is
    // dropped here.
    m_pErrorText = nullptr;
    return CreateChannel(&peer);
}
