#ifndef KQ_SSLNETWORK_CSSLNETWORKFACTORY_H
#define KQ_SSLNETWORK_CSSLNETWORKFACTORY_H

#include "network/CNetworkFactory.h"

#include <atomic>
#include <mutex>

typedef struct ssl_ctx_st SSL_CTX;

// Default wait of one handshake step and the most waits of a handshake: a
// server that stalls the handshake is given up after about 31 seconds.
const int kSslHandshakeWaitMs = 1000;
const int kSslHandshakeMaxWaits = 30;

// Serves every scheme whose first three characters are "ssl" ("ssl",
// "ssl6") with a TLS client on the one client context of the library. The
// context verifies the front's certificate chain against the default trust
// store (SSL_CERT_FILE / SSL_CERT_DIR move it) and the certificate must
// name the host or IP address the front was given as; TLS 1.2 is the lowest
// version accepted. No server side. Registers itself in the chain. OpenSSL
// is started and the context built on first use (a TLS client, the context
// asked for, a trust file), once, from whichever thread comes first.
// Thread: registered while the library loads, then used on any thread; the
// context is built once and shared read-only.
class CSslNetworkFactory : public CNetworkFactory
{
public:
    CSslNetworkFactory();
    ~CSslNetworkFactory() override;

    CClientBase* CreateClient(CServiceName* name) override;
    bool ServesScheme(const char* scheme) override;

    // The client context (null when OpenSSL could not build one).
    SSL_CTX* GetContext() const;
    // Adds the certificates of a PEM file to the trusted ones (tests trust
    // their own CA this way); false when the file does not load.
    bool AddTrustFile(const char* path);

private:
    static SSL_CTX* CreateContext();

    mutable std::once_flag m_contextOnce;
    mutable SSL_CTX* m_pContext; // owned: freed in the destructor
    std::atomic<int> m_nWaitMs;
    std::atomic<int> m_nMaxWaits;
};

extern CSslNetworkFactory g_SslNetworkFactory;

#endif
