/*
 * Makes the whole SOCKS connection on the calling thread. Connect makes a non-blocking TCP socket,
 * resolves the proxy and connects to it. AttachSocket then runs the blocking SOCKS4, SOCKS4a or
 * SOCKS5 exchange on that socket and wraps it in a channel on success. StartAttach offers the same
 * exchange as a CSocksAttach, for a caller that steps it.
 */
#include "socksnetwork/CSocksClient.h"

#include "socksnetwork/CSocksAttach.h"

#include "network/AddressDiagnostic.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "platform/FatalError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "platform/SocketApi.h"

namespace {
const char kSourceFile[] = "..\\..\\source\\socksnetwork\\SocksClient";
// Size of the failure text buffer, not counting its terminating zero.
const int kErrorTextMax = 999;
} // namespace

CSocksClient::CSocksClient(int waitTimeoutMs, int connectTimeoutMs)
    : CTcpClient(connectTimeoutMs), m_nWaitTimeoutMs(waitTimeoutMs)
{
}

CSocksClient::~CSocksClient()
{
}

CChannel* CSocksClient::AttachSocket(CServiceName* name, int socket)
{
    m_pErrorText = nullptr;
    // The reason of this negotiation only, never one left by an earlier.
    SocksResetLast();
    int result;
    if (strcmp(name->ProxyType(), "socks4") == 0)
        result = Socks4Connect(socket, name->ProxyUser(), name->Host(), name->Port(), false, m_nWaitTimeoutMs);
    else if (strcmp(name->ProxyType(), "socks4a") == 0)
        result = Socks4Connect(socket, name->ProxyUser(), name->Host(), name->Port(), true, m_nWaitTimeoutMs);
    else
        result = Socks5Connect(socket, name->ProxyUser(), name->ProxyPassword(), name->Host(), name->Port(),
                               m_nWaitTimeoutMs);
    if (result == SOCKS_OK)
        return CreateChannel(socket);

    // The error text keeps the raw result, error number and message; the printed diagnostic gives
    // the readable cause from CSocksAttach::FailureCause, so the blocking and stepped paths word a
    // failure alike.
    char text[kErrorTextMax + 1];
    snprintf(text, sizeof(text), "Proxy connect failed, rtn=%d, errno=%d, msg=%s\n", result, SocksLastError(),
             SocksLastMessage());
    m_error = text;
    // m_pErrorText points into m_error, so it stays valid until m_error is next assigned or the
    // client is destroyed.
    m_pErrorText = m_error.c_str();
    CloseSocket(socket);
    PrintAddressDiagnostic("Proxy connect failed for", *name,
                           CSocksAttach::FailureCause(result, SocksLastError(), SocksLastMessage(), *name));
    return nullptr;
}

std::unique_ptr<CAttachNegotiation> CSocksClient::StartAttach(CServiceName* name, int socket)
{
    return std::unique_ptr<CAttachNegotiation>(new CSocksAttach(name, socket, m_nWaitTimeoutMs));
}

CChannel* CSocksClient::Connect(CServiceName* name)
{
    int sock = CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == -1) {
        perror("GGGGG");
        ReportDesignErrorAt("Can not create socket for tcp CClient", 39, kSourceFile);
    }
    SetSocketOptionOn(sock, SOL_SOCKET, SO_REUSEADDR);
    if (!SetSocketNonBlocking(sock))
        ReportRuntimeErrorAt("Can not set FIONBIO for socket", 66, kSourceFile);
    // Here the proxy's port must be nonzero, not the front's.
    if (name->ProxyPort() == 0)
        ReportDesignErrorAt(name->Describe("Invalid port").c_str(), 80, kSourceFile);

    struct sockaddr_in address;
    // An unresolved proxy closes the socket and returns null.
    if (ResolveIPv4(name->ProxyHost(), name->ProxyPort(), &address) != RESOLVE_OK) {
        CloseSocket(sock);
        return nullptr;
    }
    if (!ConnectAndKeep(name, sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address), GetConnectTimeout()))
        return nullptr;
    // The error text is cleared before the negotiation; AttachSocket sets it again if that fails.
    m_pErrorText = nullptr;
    return AttachSocket(name, sock);
}
