#ifndef KQ_NETWORK_CCLIENTBASE_H
#define KQ_NETWORK_CCLIENTBASE_H

#include "network/CAttachNegotiation.h"

#include <memory>

class CChannel;
class CServiceName;

// A client turns a service name (and possibly a socket connected elsewhere)
// into a channel. Clients are short-lived: the factory chain makes one for a
// single Connect or AttachSocket and deletes it right after.
// Thread: the thread that asked the factory chain for it; it lives for one call.
class CClientBase
{
public:
    CClientBase() : m_pErrorText(nullptr) {}
    virtual ~CClientBase() {}
    CClientBase(const CClientBase&) = delete;
    CClientBase& operator=(const CClientBase&) = delete;

    // Extended connect; every client in the system answers null.
    virtual CChannel* ConnectEx(CServiceName* name, void* argument)
    {
        (void)name;
        (void)argument;
        return nullptr;
    }
    // Wraps a socket already connected to the name's address (for a proxied
    // name: to the proxy). The base answers null.
    virtual CChannel* AttachSocket(CServiceName* name, int socket)
    {
        (void)name;
        (void)socket;
        return nullptr;
    }
    // The same wrapping as a negotiation that the connect round runs a step
    // at a time beside the others of the round, for a transport that has
    // one (SOCKS); it keeps nothing of the client. Null: the transport wraps
    // the socket in one call, AttachSocket (the base).
    virtual std::unique_ptr<CAttachNegotiation> StartAttach(CServiceName* name, int socket)
    {
        (void)name;
        (void)socket;
        return nullptr;
    }
    virtual CChannel* Connect(CServiceName* name) = 0;

    // Why the last Connect or AttachSocket failed; null after a success.
    const char* GetErrorText() const { return m_pErrorText; }

protected:
    const char* m_pErrorText; // a static text or the client's own member
};

#endif
