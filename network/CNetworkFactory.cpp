/*
 * Links transport factories into a chain whose head is the last one registered; each base method
 * forwards to the next link, and the connect helpers make a client for one call and delete it on
 * return.
 */
#include "network/CNetworkFactory.h"

#include "platform/FatalError.h"
#include "network/CAttachNegotiation.h"
#include "network/CClientBase.h"
#include "network/CServiceName.h"

#include <memory>
#include <string>

// The source name given with the line number in the runtime error reports below.
#define KQ_SOURCE_FILE "..\\..\\source\\network\\NetworkFactory"

namespace {

// The end of the chain: nothing serves the scheme. The report names the
// address (its proxy password masked) and the scheme.
[[noreturn]] void ReportUnknownChannel(CServiceName* name, int line)
{
    std::string message = "Unknown channel in CServiceName";
    if (name != nullptr)
        message += ": " + name->PrintableLocation() + " (no transport serves the scheme '" + name->Scheme() + "')";
    ReportRuntimeErrorAt(message.c_str(), line, KQ_SOURCE_FILE);
}

} // namespace

CServerBase* CNetworkFactory::CreateServer(CServiceName* name)
{
    // A link with no next one is the end of the chain, and the report does not return.
    if (m_pNext == nullptr)
        ReportUnknownChannel(name, __LINE__);
    return m_pNext->CreateServer(name);
}

CClientBase* CNetworkFactory::CreateClient(CServiceName* name)
{
    if (m_pNext == nullptr)
        ReportUnknownChannel(name, __LINE__);
    return m_pNext->CreateClient(name);
}

bool CNetworkFactory::ServesScheme(const char* scheme)
{
    // Unlike the creators, this answers false at the end of the chain instead of reporting an
    // error.
    return m_pNext != nullptr && m_pNext->ServesScheme(scheme);
}

CClientBase* CNetworkFactory::CreateClientEx(CServiceName* name, void* argument)
{
    if (m_pNext == nullptr)
        ReportUnknownChannel(name, __LINE__);
    return m_pNext->CreateClientEx(name, argument);
}

CChannel* CNetworkFactory::AttachSocket(CServiceName* name, int socket)
{
    std::unique_ptr<CClientBase> client(CreateClient(name));
    if (client == nullptr)
        return nullptr;
    // The client is deleted on return, while the channel it made outlives it.
    CChannel* channel = client->AttachSocket(name, socket);
    return channel;
}

std::unique_ptr<CAttachNegotiation> CNetworkFactory::StartAttach(CServiceName* name, int socket)
{
    std::unique_ptr<CClientBase> client(CreateClient(name));
    if (client == nullptr)
        return nullptr;
    return client->StartAttach(name, socket);
}

CChannel* CNetworkFactory::Connect(CServiceName* name)
{
    std::unique_ptr<CClientBase> client(CreateClient(name));
    if (client == nullptr)
        return nullptr;
    CChannel* channel = client->Connect(name);
    return channel;
}

CChannel* CNetworkFactory::ConnectEx(CServiceName* name, void* argument)
{
    std::unique_ptr<CClientBase> client(CreateClientEx(name, argument));
    if (client == nullptr)
        return nullptr;
    CChannel* channel = client->ConnectEx(name, argument);
    // A client without an extended connect (the base answers null) falls back to a plain Connect
    // on the same client.
    if (channel == nullptr)
        channel = client->Connect(name);
    return channel;
}

void CNetworkFactory::Register()
{
    // The first factory registered links to the default one.
    m_pNext = g_NetworkFactoryHead != nullptr ? g_NetworkFactoryHead : &g_DefaultNetworkFactory;
    g_NetworkFactoryHead = this;
}

CNetworkFactory* CNetworkFactory::GetHead()
{
    if (g_NetworkFactoryHead == nullptr)
        g_NetworkFactoryHead = &g_DefaultNetworkFactory;
    return g_NetworkFactoryHead;
}

void CNetworkFactory::SetHead(CNetworkFactory* head)
{
    g_NetworkFactoryHead = head;
}
