#ifndef KQ_SSLNETWORK_CSSLCLIENT_H
#define KQ_SSLNETWORK_CSSLCLIENT_H

#include "sslnetwork/CSslNetworkFactory.h"
#include "tcpnetwork/CTcpClient.h"

#include <string>

// Runs the TLS client handshake on a connected socket, blocking the calling
// thread (each wait of at most the handshake wait, at most the given
// number of waits), and wraps the socket into a TLS channel. The front's
// certificate must chain to a trusted root and name the host or IP address
// of the service name; TLS 1.2 is the lowest version. Every failure closes
// the socket, says on standard error which address failed and why, and
// answers null.
// Thread: the calling thread (the handshake blocks it).
class CSslClient : public CTcpClient
{
public:
    CSslClient(SSL_CTX* context, int waitMs = kSslHandshakeWaitMs, int maxWaits = kSslHandshakeMaxWaits);
    ~CSslClient() override;

    CChannel* AttachSocket(CServiceName* name, int socket) override;
    CChannel* Connect(CServiceName* name) override;
    // The handshake for the host of the last AttachSocket or Connect.
    CChannel* CreateChannel(int socket) override;

private:
    // Prints the failure of the handshake with the address and closes the
    // socket.
    void Fail(int socket, const std::string& cause);

    SSL_CTX* m_pContext; // borrowed: its network factory's
    int m_nWaitMs;
    int m_nMaxWaits;
    std::string m_host;
    std::string m_location; // the address the handshake is for, as given
};

#endif
