#ifndef KQ_SSLNETWORK_CSSLCLIENT_H
#define KQ_SSLNETWORK_CSSLCLIENT_H

#include "sslnetwork/CSslNetworkFactory.h"
#include "sslnetwork/CTlsClient.h"

// The TLS client over OpenSSL (Linux): CTlsClient with OpenSSL's handshake
// on the library's client context, which verifies the chain; the host or
// address is set on each connection.
// Thread: the calling thread (the handshake blocks it).
class CSslClient : public CTlsClient
{
public:
    CSslClient(SSL_CTX* context, int waitMs = kSslHandshakeWaitMs, int maxWaits = kSslHandshakeMaxWaits);

protected:
    ITlsConnection* Handshake(int socket, const std::string& host, std::string& cause) override;

private:
    SSL_CTX* m_pContext; // borrowed: its network factory's
};

#endif
