#ifndef KQ_SOCKSNETWORK_CSOCKSNETWORKFACTORY_H
#define KQ_SOCKSNETWORK_CSOCKSNETWORKFACTORY_H

#include "network/CNetworkFactory.h"
#include "socksnetwork/SocksNegotiation.h"

#include <atomic>

// Serves every scheme whose first five characters are "socks" with a SOCKS
// client; there is no SOCKS server. Registers itself in the chain.
// Thread: as the chain: registered while the library loads, then read on any thread.
class CSocksNetworkFactory : public CNetworkFactory
{
public:
    CSocksNetworkFactory();
    ~CSocksNetworkFactory() override {}

    // Fatal: "Can not create socks server!".
    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
    bool ServesScheme(const char* scheme) override;

    // The wait of each step of the negotiations of the clients made from
    // now on (kSocksWaitTimeoutMs by default; tests shorten it).
    void SetWaitTimeout(int ms) { m_nWaitTimeoutMs.store(ms); }
    int GetWaitTimeout() const { return m_nWaitTimeoutMs.load(); }

private:
    std::atomic<int> m_nWaitTimeoutMs;
};

extern CSocksNetworkFactory g_SocksNetworkFactory;

#endif
