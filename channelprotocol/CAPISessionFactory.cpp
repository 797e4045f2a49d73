#include "channelprotocol/CAPISessionFactory.h"

#include "channelprotocol/CSession.h"
#include "network/CAPIConnecterManager.h"
#include "network/CChannel.h"
#include "network/TFrontEntry.h"

CAPISessionFactory::CAPISessionFactory(CReactor* reactor, int wantedSessions, int reconnectIntervalMs)
    : CEventHandler(reactor), m_reactorConnect(), m_pFrontConnecter(new CAPIConnecterManager(&m_reactorConnect, this)),
      m_nWantedSessions(wantedSessions), m_mapSession(53), m_bStarted(false),
      m_policy(reconnectIntervalMs)
{
}

CAPISessionFactory::~CAPISessionFactory()
{
    Stop();
    m_pFrontConnecter.reset();
}

void CAPISessionFactory::SetConnectTimeout(int ms)
{
    m_pFrontConnecter->SetConnectTimeout(ms);
}

void CAPISessionFactory::RegisterFront(const char* address)
{
    m_pFrontConnecter->AddFront(new TFrontEntry(address));
}

void CAPISessionFactory::Start()
{
    // A second Start finds the thread running (Create refuses); Stop must
    // still end that thread.
    if (m_reactorConnect.Create())
        m_bStarted = true;
    // The first request runs on the API reactor's thread when that thread
    // is already looping (the factory's timer belongs to it); before that,
    // at once on the caller's thread.
    if (m_pReactor != nullptr && m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread())
        SendEvent(EVENT_FACTORY_START, 0, nullptr);
    else
        OnTimer(TIMER_RECONNECT);
}

void CAPISessionFactory::StopConnectThread()
{
    if (!m_bStarted)
        return;
    AbandonRounds();
    m_reactorConnect.Stop(255);
    m_reactorConnect.Join();
    m_bStarted = false;
    ResumeRounds();
}

void CAPISessionFactory::AbandonRounds()
{
    m_pFrontConnecter->Abandon();
}

void CAPISessionFactory::ResumeRounds()
{
    m_pFrontConnecter->Resume();
}

void CAPISessionFactory::Stop()
{
    StopConnectThread();
    // The map and the sessions belong to the API reactor's thread, which
    // may end and delete a session at any moment.
    if (m_pReactor != nullptr && m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread())
        SendEvent(EVENT_FACTORY_STOP, 0, nullptr);
    else
        DisconnectSessions();
}

void CAPISessionFactory::DisconnectSessions()
{
    while (m_mapSession.GetCount() > 0) {
        CHashMap<uint32_t, CSession*>::iterator it = m_mapSession.Begin();
        CSession* session = it.Value();
        uint32_t id = it.Key();
        session->Disconnect(0);
        // A session that does not report back (already disconnected, or
        // another callback) must not keep this loop going.
        if (m_mapSession.Find(id) == session)
            m_mapSession.Erase(id);
        m_policy.Forget(id);
    }
}

int CAPISessionFactory::DisconnectSession(uint32_t sessionId, int reason)
{
    // Another thread cannot hold a session pointer: the reactor may end and
    // delete the session at any moment. The id is looked up where that
    // happens, so a session found there is alive for the whole call.
    if (m_pReactor != nullptr && m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread())
        return SendEvent(EVENT_FACTORY_DISCONNECT, reason, &sessionId);
    CSession* session = m_mapSession.Find(sessionId);
    return session != nullptr ? session->Disconnect(reason) : 0;
}

CSession* CAPISessionFactory::GetSession(uint32_t sessionId)
{
    return m_mapSession.Find(sessionId);
}

void CAPISessionFactory::OnTimer(int timerId)
{
    if (timerId != TIMER_RECONNECT)
        return;
    KillTimer(TIMER_RECONNECT);
    int held = m_mapSession.GetCount();
    if (held < m_nWantedSessions)
        m_pFrontConnecter->RequestSessions(m_nWantedSessions - held);
}

int CAPISessionFactory::HandleEvent(int eventId, int dwParam, void* pParam)
{
    switch (eventId) {
    case EVENT_CHANNEL_CONNECTED: {
        CChannel* channel = static_cast<CChannel*>(pParam);
        CSession* session = CreateSession(channel, 0);
        if (session == nullptr) {
            // Nothing could be built on the channel: close it and free its
            // front, so the round does not count it and later rounds may
            // connect the front again.
            m_pFrontConnecter->OnSessionRefused(channel);
            channel->Disconnect();
            delete channel;
            break;
        }
        m_pReactor->RegisterIO(session);
        session->SetSessionCallback(this);
        static_cast<CSessionCallback*>(this)->OnSessionConnected(session);
        break;
    }
    case EVENT_CONNECT_ROUND_DONE:
        if (dwParam == ROUND_SESSION_LOST)
            OnTimer(TIMER_RECONNECT);
        else if (dwParam == ROUND_SHORT || dwParam == ROUND_SESSION_FAILED)
            SetTimer(TIMER_RECONNECT, m_policy.NextPause(Now()));
        break;
    case EVENT_FACTORY_START:
        OnTimer(TIMER_RECONNECT);
        break;
    case EVENT_FACTORY_STOP:
        DisconnectSessions();
        break;
    case EVENT_FACTORY_DISCONNECT:
        return DisconnectSession(*static_cast<uint32_t*>(pParam), dwParam);
    default:
        break;
    }
    return 0;
}

void CAPISessionFactory::OnSessionConnected(CSession* session)
{
    m_mapSession.Insert(session->GetSessionID(), session);
}

void CAPISessionFactory::MarkSessionEstablished(CSession* session)
{
    if (session == nullptr || m_mapSession.Find(session->GetSessionID()) != session)
        return;
    m_policy.OnSessionUp(session->GetSessionID(), Now());
}

uint32_t CAPISessionFactory::Now() const
{
    // The reading of the reactor's turn: no extra reading of its clock.
    return m_pReactor != nullptr ? m_pReactor->GetClock() : 0;
}

void CAPISessionFactory::OnSessionDisconnected(CSession* session, int reason)
{
    (void)reason;
    uint32_t id = session->GetSessionID();
    m_mapSession.Erase(id);
    // A front that drops sessions before they complete their handshake, or
    // soon after, is not connected again at once: the pauses keep it from a
    // tight loop.
    bool established = m_policy.OnSessionLost(id, Now());
    m_pFrontConnecter->OnChannelClosed(session->GetChannel(), established ? ROUND_SESSION_LOST : ROUND_SESSION_FAILED);
}

void CAPISessionFactory::OnSessionWarning(CSession* session, int eventId, int param)
{
    (void)session;
    (void)eventId;
    (void)param;
}
