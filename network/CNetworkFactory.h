#ifndef KQ_NETWORK_CNETWORKFACTORY_H
#define KQ_NETWORK_CNETWORKFACTORY_H

#include <memory>

class CAttachNegotiation;
class CChannel;
class CClientBase;
class CServerBase;
class CServiceName;

// One link of the chain of transport factories. A transport factory serves
// the schemes it recognises and passes every other request to the next
// factory; the terminal factory (next null) turns an unknown scheme into the
// fatal "Unknown channel in CServiceName". The chain is built while the
// library loads and only read afterwards, so walks take no lock.
// Thread: the chain is built while the library loads, then read on any thread without a lock.
class CNetworkFactory
{
public:
    constexpr CNetworkFactory() : m_pNext(nullptr) {}
    virtual ~CNetworkFactory() {}
    CNetworkFactory(const CNetworkFactory&) = delete;
    CNetworkFactory& operator=(const CNetworkFactory&) = delete;

    virtual CServerBase* CreateServer(CServiceName* name);
    virtual CChannel* ConnectEx(CServiceName* name, void* argument);
    // Makes a client through CreateClient (the scheme walk starts at this
    // factory), lets it wrap the socket and deletes it; null without client.
    virtual CChannel* AttachSocket(CServiceName* name, int socket);
    // Asks the scheme's client for a negotiation run a step at a time
    // (CClientBase::StartAttach); null when its transport has none and
    // AttachSocket wraps the socket in one call.
    virtual std::unique_ptr<CAttachNegotiation> StartAttach(CServiceName* name, int socket);
    virtual CChannel* Connect(CServiceName* name);
    virtual CClientBase* CreateClientEx(CServiceName* name, void* argument);
    virtual CClientBase* CreateClient(CServiceName* name);
    // Whether some factory from this one on makes clients for the scheme;
    // never fatal. The base asks the next factory (the terminal: false).
    virtual bool ServesScheme(const char* scheme);

    // Links this factory in front of the chain (behind it: the current head,
    // or the terminal factory when nothing is registered yet).
    void Register();
    // The head of the chain; the terminal factory while nothing registered.
    static CNetworkFactory* GetHead();

    CNetworkFactory* GetNext() const { return m_pNext; }

    // Test support: puts a chain head back (tests build their own chains).
    static void SetHead(CNetworkFactory* head);

protected:
    CNetworkFactory* m_pNext; // borrowed: factories live as long as the library
};

// The head of the chain (null until the first registration) and the
// terminal factory; defined with the library's process-wide objects.
extern CNetworkFactory* g_NetworkFactoryHead;
extern CNetworkFactory g_DefaultNetworkFactory;

#endif
