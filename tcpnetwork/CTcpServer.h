#ifndef KQ_TCPNETWORK_CTCPSERVER_H
#define KQ_TCPNETWORK_CTCPSERVER_H

#include "network/CServerBase.h"

// A listening IPv4 TCP socket on every local address at the name's port.
// Listens from construction to destruction.
// Thread: the thread that owns it.
class CTcpServer : public CServerBase
{
public:
    explicit CTcpServer(CServiceName* name);
    ~CTcpServer() override;

    // A channel on the next waiting connection; null when none waits.
    CChannel* Accept() override;
    int GetId() override { return m_hSocket; }
    virtual CChannel* CreateChannel(int socket);

private:
    int m_hSocket;
};

#endif
