/*
 * Wraps a channel in a name-server session: a CNsProtocol layer stacked on the session's channel
 * protocol, with the session as that layer's event target and default receiver. Packages delivered
 * by that layer go to the callback, and Send goes out through the same layer.
 */
#include "nsprotocol/CNsSession.h"

#include "channelprotocol/CChannelProtocol.h"
#include "nsprotocol/CNsProtocol.h"
#include "nsprotocol/CNsSessionCallback.h"

CNsSession::CNsSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, channel, NS_SESSION_MAX_PACKAGE), m_pNsCallback(nullptr)
{
    m_pNsProtocol.reset(new CNsProtocol(reactor));
    m_pNsProtocol->AttachLower(m_pChannelProtocol.get(), 0);
    m_pNsProtocol->SetEventTarget(this);
    m_pNsProtocol->SetDefaultReceiver(this);
}

CNsSession::~CNsSession() = default;

int CNsSession::Disconnect(int reason)
{
    // Only the first disconnection is reported.
    if (m_pNsCallback != nullptr && !IsDisconnected())
        m_pNsCallback->OnNsSessionDisconnected(reason);
    return CSession::Disconnect(reason);
}

int CNsSession::OnRecvPackage(CPackage* package, CProtocol* sender)
{
    // Packages from any other layer, or arriving while no callback is set, are dropped with 0.
    if (sender != m_pNsProtocol.get() || m_pNsCallback == nullptr)
        return 0;
    return m_pNsCallback->OnNsPackage(package, this);
}

int CNsSession::Send(CPackage* package)
{
    return m_pNsProtocol->Send(package, nullptr);
}
