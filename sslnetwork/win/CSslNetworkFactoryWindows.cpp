// The TLS factory on Windows: the same object as on Linux
// (sslnetwork/CSslNetworkFactory.h), its clients SChannel's. There is no
// OpenSSL context (GetContext answers null) and the trusted roots are the
// Windows store's (AddTrustFile adds nothing: a test trusts its CA by adding
// it to the CurrentUser Root store of its own Wine prefix).

#include "sslnetwork/CSslNetworkFactory.h"

#include "network/CServiceName.h"
#include "sslnetwork/win/CSchannelClient.h"

#include <cstring>

CSslNetworkFactory::CSslNetworkFactory()
    : m_pContext(nullptr), m_nWaitMs(kSslHandshakeWaitMs), m_nMaxWaits(kSslHandshakeMaxWaits)
{
    Register();
}

CSslNetworkFactory::~CSslNetworkFactory()
{
}

CClientBase* CSslNetworkFactory::CreateClient(CServiceName* name)
{
    if (strncmp(name->Scheme(), "ssl", 3) == 0)
        return new CSchannelClient(m_nWaitMs.load(), m_nMaxWaits.load());
    return CNetworkFactory::CreateClient(name);
}

bool CSslNetworkFactory::ServesScheme(const char* scheme)
{
    return strncmp(scheme, "ssl", 3) == 0 || CNetworkFactory::ServesScheme(scheme);
}

bool CSslNetworkFactory::AddTrustFile(const char* /*path*/)
{
    return false;
}
