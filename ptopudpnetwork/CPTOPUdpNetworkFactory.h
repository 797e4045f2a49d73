#ifndef KQ_PTOPUDPNETWORK_CPTOPUDPNETWORKFACTORY_H
#define KQ_PTOPUDPNETWORK_CPTOPUDPNETWORKFACTORY_H

#include "network/CNetworkFactory.h"

// Serves client and server requests for exactly the scheme "udpp"
// (peer-to-peer UDP); every other scheme goes on down the chain. Registers
// itself in the chain.
// Thread: as the chain: registered while the library loads, then read on any thread.
class CPTOPUdpNetworkFactory : public CNetworkFactory
{
public:
    CPTOPUdpNetworkFactory();
    ~CPTOPUdpNetworkFactory() override {}

    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
    bool ServesScheme(const char* scheme) override;
};

extern CPTOPUdpNetworkFactory g_PTOPUdpNetworkFactory;

#endif
