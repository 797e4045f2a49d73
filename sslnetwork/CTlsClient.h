#ifndef KQ_SSLNETWORK_CTLSCLIENT_H
#define KQ_SSLNETWORK_CTLSCLIENT_H

#include "tcpnetwork/CTcpClient.h"

#include <string>

class ITlsConnection;

// A TLS client on every system: runs the backend's handshake on a
// connected socket, blocking the calling thread (each wait of the handshake
// at most waitMs, at most maxWaits waits; CTlsHandshakeWaits), and wraps the
// socket into a TLS channel (CSslChannel). The front's certificate must
// chain to a trusted root and name the host or IP address of the service
// name; TLS 1.2 is the lowest version. Every failure closes the socket,
// says on standard error which address failed and why ("TLS handshake
// failed with <address>: <cause>") and answers null. The backends are
// CSslClient (OpenSSL, Linux) and CSchannelClient (SChannel, Windows).
// Thread: the calling thread (the handshake blocks it).
class CTlsClient : public CTcpClient
{
public:
    CTlsClient(int waitMs, int maxWaits);
    ~CTlsClient() override;

    CChannel* AttachSocket(CServiceName* name, int socket) override;
    CChannel* Connect(CServiceName* name) override;
    // The handshake for the host of the last AttachSocket or Connect.
    CChannel* CreateChannel(int socket) override;

protected:
    // The backend's handshake with the front named host (a DNS name or an
    // IP literal, maybe empty) on the connected socket: the connection, or
    // null with the cause in cause. The socket stays open either way.
    virtual ITlsConnection* Handshake(int socket, const std::string& host, std::string& cause) = 0;

    int WaitMs() const { return m_nWaitMs; }
    int MaxWaits() const { return m_nMaxWaits; }

private:
    int m_nWaitMs;
    int m_nMaxWaits;
    std::string m_host;
    std::string m_location; // the address the handshake is for, as given
};

#endif
