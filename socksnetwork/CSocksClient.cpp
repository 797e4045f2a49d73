#include "socksnetwork/CSocksClient.h"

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
const int kErrorTextMax = 999;
// Why a negotiation failed, from its result and the thread's last error
// and message.
std::string FailureCause(int result, const CServiceName& name)
{
    const char* host = name.Host();
    std::string cause = SocksLastMessage();
    while (!cause.empty() && cause.back() == '\n')
        cause.pop_back();
    // A refusal names the front asked for, its port as a number (":1" for
    // a port written ":01"), where the printed address shows the front;
    // where it does not (the front of an address that does not pass whole
    // may have been read from a user part), as "the front".
    const std::string front = std::string(host) + ":" + std::to_string(name.Port());
    const std::string shown = std::string(name.Scheme()) + "://" + host + ":" + name.PortText();
    const size_t at = cause.find(front);
    if (at != std::string::npos && name.PrintableLocation().compare(0, shown.size(), shown) != 0)
        cause.replace(at, front.size(), "the front");
    if (result == SOCKS_UNRESOLVED)
        cause = std::string("the destination host '") + host + "' does not resolve";
    if (SocksLastError() != 0 && result != SOCKS_UNRESOLVED)
        cause += (cause.empty() ? "" : " (") + ErrorNumberText(SocksLastError()) + (cause.empty() ? "" : ")");
    if (cause.empty())
        cause = "the proxy closed the connection or answered out of protocol";
    return cause;
}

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

    char text[kErrorTextMax + 1];
    snprintf(text, sizeof(text), "Proxy connect failed, rtn=%d, errno=%d, msg=%s\n", result, SocksLastError(),
             SocksLastMessage());
    m_error = text;
    m_pErrorText = m_error.c_str();
    CloseSocket(socket);
    PrintAddressDiagnostic("Proxy connect failed for", *name, FailureCause(result, *name));
    return nullptr;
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
    if (name->ProxyPort() == 0)
        ReportDesignErrorAt(name->Describe("Invalid port").c_str(), 80, kSourceFile);

    struct sockaddr_in address;
    if (ResolveIPv4(name->ProxyHost(), name->ProxyPort(), &address) != RESOLVE_OK) {
        CloseSocket(sock);
        return nullptr;
    }
    if (!ConnectAndKeep(name, sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address), GetConnectTimeout()))
        return nullptr;
    m_pErrorText = nullptr;
    return AttachSocket(name, sock);
}
