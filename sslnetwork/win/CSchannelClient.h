#ifndef KQ_SSLNETWORK_WIN_CSCHANNELCLIENT_H
#define KQ_SSLNETWORK_WIN_CSCHANNELCLIENT_H

#include "sslnetwork/CTlsClient.h"

// The TLS client over SChannel (Windows), the counterpart of CSslClient on
// Linux: CTlsClient with SChannel's handshake (CSchannelSession), under the
// same rules.
// Thread: the calling thread (the handshake blocks it).
class CSchannelClient : public CTlsClient
{
public:
    CSchannelClient(int waitMs, int maxWaits);

protected:
    ITlsConnection* Handshake(int socket, const std::string& host, std::string& cause) override;
};

#endif
