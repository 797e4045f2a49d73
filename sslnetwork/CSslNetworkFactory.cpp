#include "sslnetwork/CSslNetworkFactory.h"

#include "network/CServiceName.h"
#include "sslnetwork/CSslClient.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

CSslNetworkFactory::CSslNetworkFactory()
    : m_pContext(nullptr), m_nWaitMs(kSslHandshakeWaitMs), m_nMaxWaits(kSslHandshakeMaxWaits)
{
    // Only the registration here: starting OpenSSL and building the context
    // costs tens of milliseconds, which a process that never opens a TLS
    // front should not pay when it loads the library.
    Register();
}

CSslNetworkFactory::~CSslNetworkFactory()
{
    if (m_pContext != nullptr)
        SSL_CTX_free(m_pContext);
    m_pContext = nullptr;
}

SSL_CTX* CSslNetworkFactory::GetContext() const
{
    std::call_once(m_contextOnce, [this] { m_pContext = CreateContext(); });
    return m_pContext;
}

SSL_CTX* CSslNetworkFactory::CreateContext()
{
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context != nullptr) {
        // The front must prove who it is: a chain to a trusted root, and
        // (per connection, CSslClient) its host name or address.
        SSL_CTX_set_default_verify_paths(context);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        // TLS 1.0 and 1.1 are broken protocols: a front offering nothing
        // newer is refused.
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // Non-blocking writes are retried from the channel's send cache,
        // whose first bytes stay put while more may be appended behind them.
        SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }

    // More seed for the random pool (the library seeds itself as well).
    srand(static_cast<unsigned>(time(nullptr)));
    int seed[100];
    for (int& value : seed)
        value = rand();
    RAND_seed(seed, sizeof(seed));
    return context;
}

CClientBase* CSslNetworkFactory::CreateClient(CServiceName* name)
{
    if (strncmp(name->Scheme(), "ssl", 3) == 0)
        return new CSslClient(GetContext(), m_nWaitMs.load(), m_nMaxWaits.load());
    return CNetworkFactory::CreateClient(name);
}

bool CSslNetworkFactory::ServesScheme(const char* scheme)
{
    return strncmp(scheme, "ssl", 3) == 0 || CNetworkFactory::ServesScheme(scheme);
}

bool CSslNetworkFactory::AddTrustFile(const char* path)
{
    SSL_CTX* context = GetContext();
    return context != nullptr && SSL_CTX_load_verify_locations(context, path, nullptr) == 1;
}
