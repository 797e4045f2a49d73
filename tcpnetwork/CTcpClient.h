#ifndef KQ_TCPNETWORK_CTCPCLIENT_H
#define KQ_TCPNETWORK_CTCPCLIENT_H

#include "network/CClientBase.h"
#include "network/SocketUtil.h"

// Default limit of a blocking connect, in milliseconds.
const int kTcpConnectTimeoutMs = 5000;

// Connects TCP sockets ("tcp" over IPv4, "tcp6" over IPv6) and wraps them
// into channels.
// Thread: the calling thread (a connect blocks it up to the connect time-out).
class CTcpClient : public CClientBase
{
public:
    explicit CTcpClient(int connectTimeoutMs = kTcpConnectTimeoutMs);
    ~CTcpClient() override;

    CChannel* AttachSocket(CServiceName* name, int socket) override;
    // Blocking connect, limited by the connect time-out; null on failure
    // (the reason stays in the error text).
    CChannel* Connect(CServiceName* name) override;
    // Makes the channel for a connected socket.
    virtual CChannel* CreateChannel(int socket);

    void SetConnectTimeout(int ms) { m_nConnectTimeoutMs = ms; }
    int GetConnectTimeout() const { return m_nConnectTimeoutMs; }

protected:
    // Whether a socket that has just connected may be handed out. One
    // connected to itself (no listener on the port) is closed and said on
    // standard error with the address, and the connect fails.
    bool KeepConnectedSocket(CServiceName* name, int socket);
    // Connects the socket within the wait and keeps it as above; on failure
    // the socket is closed and the error text says why.
    bool ConnectAndKeep(CServiceName* name, int socket, const struct sockaddr* address, socklen_t length,
                        int timeoutMs);

private:
    int m_nConnectTimeoutMs;
};

#endif
