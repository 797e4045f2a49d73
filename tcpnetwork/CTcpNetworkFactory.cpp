/*
 * Routes creation by scheme. Clients are made for any scheme starting with "tcp", so both "tcp"
 * and "tcp6", and servers only for exactly "tcp". Other schemes fall through to the base chain.
 * The constructor registers the factory.
 */
#include "tcpnetwork/CTcpNetworkFactory.h"

#include "network/CServiceName.h"
#include "tcpnetwork/CTcpClient.h"
#include "tcpnetwork/CTcpServer.h"

#include <cstring>

CTcpNetworkFactory::CTcpNetworkFactory()
{
    Register();
}

CClientBase* CTcpNetworkFactory::CreateClient(CServiceName* name)
{
    if (strncmp(name->Scheme(), "tcp", 3) == 0)
        return new CTcpClient();
    return CNetworkFactory::CreateClient(name);
}

bool CTcpNetworkFactory::ServesScheme(const char* scheme)
{
    return strncmp(scheme, "tcp", 3) == 0 || CNetworkFactory::ServesScheme(scheme);
}

CServerBase* CTcpNetworkFactory::CreateServer(CServiceName* name)
{
    if (strcmp(name->Scheme(), "tcp") == 0)
        return new CTcpServer(name);
    return CNetworkFactory::CreateServer(name);
}
