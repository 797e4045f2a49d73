#include "socksnetwork/CSocksClient.h"

#include "platform/FatalError.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {
const char kSourceFile[] = "..\\..\\source\\socksnetwork\\SocksClient";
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
    close(socket);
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
        ReportDesignErrorAt("Invalid port", 80, kSourceFile);

    struct sockaddr_in address;
    if (ResolveIPv4(name->ProxyHost(), name->ProxyPort(), &address) != RESOLVE_OK) {
        close(sock);
        return nullptr;
    }
    TConnectResult connected =
        ConnectAndWait(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address), GetConnectTimeout());
    if (connected != CONNECT_OK) {
        m_pErrorText = connected == CONNECT_TIMED_OUT ? "Can not connect to CServer due to timeout"
                                                      : "Can not connect to CServer";
        close(sock);
        return nullptr;
    }
    m_pErrorText = nullptr;
    return AttachSocket(name, sock);
}
