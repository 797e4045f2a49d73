#ifndef KQ_TCPNETWORK_CTCPNETWORKFACTORY_H
#define KQ_TCPNETWORK_CTCPNETWORKFACTORY_H

#include "network/CNetworkFactory.h"

// Serves client requests for every scheme whose first three characters are
// "tcp" and server requests for exactly "tcp". Registers itself in the chain.
// Thread: as the chain: registered while the library loads, then read on any thread.
class CTcpNetworkFactory : public CNetworkFactory
{
public:
    CTcpNetworkFactory();
    ~CTcpNetworkFactory() override {}

    CClientBase* CreateClient(CServiceName* name) override;
    CServerBase* CreateServer(CServiceName* name) override;
    bool ServesScheme(const char* scheme) override;
};

extern CTcpNetworkFactory g_TcpNetworkFactory;

#endif
