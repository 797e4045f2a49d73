/*
 * Owns the connecter manager's thread and a map of live sessions keyed by session id. Channels
 * arrive through HandleEvent and become sessions registered with the reactor. Sessions leave the
 * map through OnSessionDisconnected, which asks the manager to reconnect. An atomic count mirrors
 * the map for the connecters' thread. Stop tears down the manager first, so disconnections during
 * teardown trigger no reconnection.
 */
#include "ptopudpchannelprotocol/CPTOPUdpSessionFactory.h"

#include "event/CReactor.h"
#include "event/CSelectReactor.h"
#include "network/CChannel.h"
#include "ptopudpchannelprotocol/CPTOPUdpConnecterManager.h"
#include "ptopudpchannelprotocol/CPTOPUdpSession.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionConnecter.h"

CPTOPUdpSessionFactory::CPTOPUdpSessionFactory(CSelectReactor* reactor, int maxSessions)
    : CEventHandler(reactor), m_pConnecterManager(new CPTOPUdpConnecterManager(this)), m_nMaxSessions(maxSessions),
      m_mapSession(53), m_nSessionCount(0)
{
    // Posted with no lost channel, before Start creates the manager's thread.
    m_pConnecterManager->PostEvent(nullptr, EVENT_UDP_RECONNECT_ALL, 0, nullptr);
}

CPTOPUdpSessionFactory::~CPTOPUdpSessionFactory()
{
    Stop();
}

void CPTOPUdpSessionFactory::RegisterFront(const char* address)
{
    if (m_pConnecterManager == nullptr)
        return;
    CPTOPUdpSessionConnecter* connecter = new CPTOPUdpSessionConnecter(m_pConnecterManager.get(), this, address);
    if (!m_pConnecterManager->PostEvent(nullptr, EVENT_UDP_ADD_CONNECTER, 0, connecter))
        delete connecter; // the manager's queue is full
}

bool CPTOPUdpSessionFactory::Start()
{
    if (m_pConnecterManager == nullptr)
        return false;
    return m_pConnecterManager->Create();
}

void CPTOPUdpSessionFactory::Stop()
{
    // Joined and freed before the sessions are disconnected, so no connecter hands over a channel
    // during the loop, and OnSessionDisconnected finds a null manager and posts no reconnect.
    if (m_pConnecterManager != nullptr) {
        m_pConnecterManager->Stop(0);
        m_pConnecterManager->Join();
        m_pConnecterManager.reset();
    }
    while (m_mapSession.GetCount() > 0) {
        CHashMap<uint32_t, CPTOPUdpSession*>::iterator it = m_mapSession.Begin();
        uint32_t id = it.Key();
        CPTOPUdpSession* session = it.Value();
        session->Disconnect(0);
        // A session that did not report back must not keep the loop going.
        if (m_mapSession.Find(id) == session) {
            m_mapSession.Erase(id);
            m_nSessionCount.store(m_mapSession.GetCount());
        }
    }
}

int CPTOPUdpSessionFactory::HandleEvent(int eventId, int dwParam, void* pParam)
{
    if (eventId != EVENT_UDP_CHANNEL_CONNECTED)
        return 0;
    CChannel* channel = static_cast<CChannel*>(pParam);
    CPTOPUdpSession* session = CreateSession(channel, dwParam != 0);
    if (session == nullptr) {
        // Nothing is built on the channel: it is closed here, and the
        // connecter forgets it and tries again on its timer.
        channel->Disconnect();
        delete channel;
        return 1;
    }
    // Registered for I/O and given this factory as its callback, and only then added to the map
    // and to the count the connecters read.
    m_pReactor->RegisterIO(session);
    session->SetSessionCallback(this);
    OnSessionConnected(session);
    return 0;
}

void CPTOPUdpSessionFactory::OnSessionConnected(CPTOPUdpSession* session)
{
    m_mapSession.Insert(session->GetSessionID(), session);
    m_nSessionCount.store(m_mapSession.GetCount());
}

void CPTOPUdpSessionFactory::OnSessionDisconnected(CPTOPUdpSession* session, int reason)
{
    (void)reason;
    // The session is still valid here, so its channel pointer can be posted for the connecters to
    // compare with the one they handed over.
    m_mapSession.Erase(session->GetSessionID());
    m_nSessionCount.store(m_mapSession.GetCount());
    if (m_pConnecterManager != nullptr)
        m_pConnecterManager->PostEvent(nullptr, EVENT_UDP_RECONNECT_ALL, 0, session->GetChannel());
}

void CPTOPUdpSessionFactory::OnSessionWarning(CPTOPUdpSession* session, int eventId, int param)
{
    (void)session;
    (void)eventId;
    (void)param;
}
