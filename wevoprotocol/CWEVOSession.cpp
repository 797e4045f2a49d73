#include "wevoprotocol/CWEVOSession.h"

#include "channelprotocol/CChannelProtocol.h"
#include "channelprotocol/CSessionCallback.h"
#include "compressprotocol/CCompressProtocol.h"
#include "datastruct/CCachedFlow.h"
#include "event/CReactor.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOProtocol.h"
#include "wevoprotocol/CWEVOSessionCallback.h"
#include "xmpprotocol/CXMPProtocol.h"

CWEVOSession::CWEVOSession(CReactor* reactor, CChannel* channel)
    : CXMPSession(reactor, channel), m_pCompressProtocol(new CCompressProtocol(reactor)),
      m_pWEVOProtocol(new CWEVOProtocol(reactor)), m_pCallback(nullptr)
{
    m_pCompressProtocol->AttachLower(m_pXMPProtocol.get(), WEVO_COMPRESS_ACTIVE_ID);
    m_pWEVOProtocol->AttachLower(m_pCompressProtocol.get(), WEVO_ACTIVE_ID);
    m_pWEVOProtocol->SetEventTarget(static_cast<CSession*>(this));
    m_pWEVOProtocol->SetDefaultReceiver(static_cast<CProtocolCallback*>(this));
    m_pWEVOProtocol->SetChannelProtocol(GetChannelProtocol());
    GetChannelProtocol()->SetReadListener(this);
}

CWEVOSession::~CWEVOSession()
{
}

void CWEVOSession::Publish(CReadOnlyFlow* flow, uint16_t series, int startId)
{
    // An append to a cached flow wakes the reactor, whose next turn publishes
    // it, instead of leaving the request waiting for the idle step to end.
    CCachedFlow* cachedFlow = dynamic_cast<CCachedFlow*>(flow);
    if (cachedFlow != nullptr)
        cachedFlow->SetReactor(m_pReactor);
    m_pWEVOProtocol->Publish(flow, series, startId);
}

void CWEVOSession::Subscribe(CWEVOSubscriber* subscriber)
{
    m_pWEVOProtocol->Subscribe(subscriber);
}

int CWEVOSession::SendPackage(CWEVOPackage* package)
{
    // The stack's send lock (taken by Send for the whole way down) keeps
    // this apart from the reactor's publishing and from other threads.
    return m_pWEVOProtocol->Send(package, nullptr);
}

int CWEVOSession::OnRecvPackage(CPackage* package, CProtocol* sender)
{
    if (sender != m_pWEVOProtocol.get() || m_pCallback == nullptr)
        return 0;
    // The package is consumed whatever the callback answers: a receiver that
    // refuses one package must not hold up every package behind it.
    m_pCallback->HandlePackage(static_cast<CWEVOPackage*>(package), this);
    return 0;
}

void CWEVOSession::OnReadHandled()
{
    if (m_pCallback != nullptr)
        m_pCallback->OnReadHandled(this);
}

int CWEVOSession::HandleEvent(int eventId, int dwParam, void* pParam)
{
    switch (eventId) {
    case EVENT_HEARTBEAT_WARNING:
        // The parameter is the idle time in seconds that the XMP layer measured.
        if (GetSessionCallback() != nullptr)
            GetSessionCallback()->OnSessionWarning(this, eventId, dwParam);
        return 0;
    case EVENT_WEVO_ERROR_PACKAGE:
    case EVENT_WEVO_SEQUENCE_GAP:
        Disconnect(eventId);
        return 0;
    default:
        return CXMPSession::HandleEvent(eventId, dwParam, pParam);
    }
}

void CWEVOSession::GetIds(int* readId, int* writeId)
{
    CSession::GetIds(readId, writeId);
    // While a caller's thread publishes (briefly), the next turn tries
    // again: waiting for it here would cost that thread a wake-up call when
    // it lets go, on the request's way out.
    if (*writeId == 0) {
        if (m_pWEVOProtocol->TryPublishAll())
            CSession::GetIds(readId, writeId);
        else
            m_pReactor->WakeUp();
    }
}

bool CWEVOSession::PublishNow()
{
    CChannelProtocol* channel = GetChannelProtocol();
    if (IsDisconnected() || !channel->IsCacheEmpty())
        return false;
    if (!m_pWEVOProtocol->TryPublishAll())
        return false;
    if (!channel->IsCacheEmpty())
        m_pReactor->WakeUp();
    return true;
}

int CWEVOSession::Disconnect(int reason)
{
    // The reactor may end and delete the session at any moment; only on
    // its thread is the session sure to outlive this call.
    if (IsForeignThread("Session disconnection"))
        return SendEvent(EVENT_SESSION_DISCONNECT, reason, nullptr);
    if (IsDisconnected())
        return 0;
    if (reason == 0)
        m_pWEVOProtocol->PublishAll();
    // The end points go first, so the owner may delete the flows it
    // published when it hears of the disconnection; a cached flow, which
    // may outlive the reactor, stops waking it.
    m_pWEVOProtocol->UntieCachedFlows(m_pReactor);
    // What the end points sent is kept past them: which of it the channel
    // wrote whole is known once the channel has closed. Publishing ends with
    // the taking, so a request another thread publishes meanwhile stays in
    // its flow, where the owner finds it, rather than going with the end
    // points.
    m_pWEVOProtocol->TakePublished(&m_published);
    m_BeforeEndPointsCleared.Run();
    m_pWEVOProtocol->ClearEndPoints();
    return CXMPSession::Disconnect(reason);
}

void CWEVOSession::TakeUnwrittenRequests(std::vector<TPublishedRequest>* requests)
{
    uint64_t written = GetChannelProtocol()->GetBytesWritten();
    for (const TPublishedRequest& request : m_published)
        if (request.nStreamEnd > written)
            requests->push_back(request);
    m_published.clear();
}
