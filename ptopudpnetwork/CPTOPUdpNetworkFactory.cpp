/*
 * Each factory method compares the scheme with "udpp" and on a match makes the peer-to-peer UDP
 * client or server; any other scheme is passed to the CNetworkFactory base, so the chain goes on.
 */
#include "ptopudpnetwork/CPTOPUdpNetworkFactory.h"

#include "network/CServiceName.h"
#include "ptopudpnetwork/CPTOPUdpClient.h"
#include "ptopudpnetwork/CPTOPUdpServer.h"

#include <cstring>

CPTOPUdpNetworkFactory::CPTOPUdpNetworkFactory()
{
    Register();
}

CClientBase* CPTOPUdpNetworkFactory::CreateClient(CServiceName* name)
{
    if (strcmp(name->Scheme(), "udpp") == 0)
        return new CPTOPUdpClient();
    return CNetworkFactory::CreateClient(name);
}

bool CPTOPUdpNetworkFactory::ServesScheme(const char* scheme)
{
    return strcmp(scheme, "udpp") == 0 || CNetworkFactory::ServesScheme(scheme);
}

CServerBase* CPTOPUdpNetworkFactory::CreateServer(CServiceName* name)
{
    if (strcmp(name->Scheme(), "udpp") == 0)
        return new CPTOPUdpServer(name);
    return CNetworkFactory::CreateServer(name);
}
