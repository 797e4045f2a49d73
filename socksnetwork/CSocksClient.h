#ifndef KQ_SOCKSNETWORK_CSOCKSCLIENT_H
#define KQ_SOCKSNETWORK_CSOCKSCLIENT_H

#include "socksnetwork/SocksNegotiation.h"
#include "tcpnetwork/CTcpClient.h"

#include <string>

// Reaches a front through a SOCKS proxy: on a socket connected to the
// proxy it runs the negotiation the address's proxy type names ("socks4",
// "socks4a", "socks5") for the front's host and port, then wraps the socket
// in a plain TCP channel. On failure the socket is closed and the reason is
// kept as the error text.
// Thread: the calling thread (the negotiation blocks it).
class CSocksClient : public CTcpClient
{
public:
    explicit CSocksClient(int waitTimeoutMs = kSocksWaitTimeoutMs, int connectTimeoutMs = kTcpConnectTimeoutMs);
    ~CSocksClient() override;

    CChannel* AttachSocket(CServiceName* name, int socket) override;
    // The same negotiation, run a step at a time (CSocksAttach).
    std::unique_ptr<CAttachNegotiation> StartAttach(CServiceName* name, int socket) override;
    // Connects to the proxy (IPv4), then negotiates as AttachSocket.
    CChannel* Connect(CServiceName* name) override;

private:
    int m_nWaitTimeoutMs;
    std::string m_error;
};

#endif
