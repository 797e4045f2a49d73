/*
 * Gives every scheme starting with "socks" a SOCKS client that carries the factory's current wait
 * time-out, and passes all other schemes to the base CNetworkFactory; a server is never made.
 */
#include "socksnetwork/CSocksNetworkFactory.h"

#include "platform/FatalError.h"
#include "network/CServiceName.h"
#include "socksnetwork/CSocksClient.h"

#include <cstring>

CSocksNetworkFactory::CSocksNetworkFactory() : m_nWaitTimeoutMs(kSocksWaitTimeoutMs)
{
    Register();
}

CServerBase* CSocksNetworkFactory::CreateServer(CServiceName* name)
{
    (void)name;
    ReportRuntimeErrorAt("Can not create socks server!", 31, "..\\..\\source\\socksnetwork\\SocksNetworkFactory");
}

CClientBase* CSocksNetworkFactory::CreateClient(CServiceName* name)
{
    // The five-character compare matches "socks", "socks5" and any longer scheme with that prefix.
    if (strncmp(name->Scheme(), "socks", 5) == 0)
        return new CSocksClient(m_nWaitTimeoutMs.load());
    return CNetworkFactory::CreateClient(name);
}

bool CSocksNetworkFactory::ServesScheme(const char* scheme)
{
    return strncmp(scheme, "socks", 5) == 0 || CNetworkFactory::ServesScheme(scheme);
}
