#ifndef KQ_SSLNETWORK_WIN_CSCHANNELCLIENT_H
#define KQ_SSLNETWORK_WIN_CSCHANNELCLIENT_H

#include "tcpnetwork/CTcpClient.h"

#include <string>

// Windows' TLS client, the counterpart of CSslClient on Linux: runs the
// SChannel handshake on a connected socket, blocking the calling thread
// (each wait at most waitMs, at most maxWaits waits), and wraps the socket
// into a TLS channel. Same rules and the same failure line on standard
// error ("TLS handshake failed with <address>: <cause>"); every failure
// closes the socket and answers null.
// Thread: the calling thread (the handshake blocks it).
class CSchannelClient : public CTcpClient
{
public:
    CSchannelClient(int waitMs, int maxWaits);
    ~CSchannelClient() override;

    CChannel* AttachSocket(CServiceName* name, int socket) override;
    CChannel* Connect(CServiceName* name) override;
    // The handshake for the host of the last AttachSocket or Connect.
    CChannel* CreateChannel(int socket) override;

private:
    int m_nWaitMs;
    int m_nMaxWaits;
    std::string m_host;
    std::string m_location; // the address the handshake is for, as given
};

#endif
