/*
 * Runs a select reactor that owns a factory's connecters and registered handlers. It serves events
 * posted without a handler: adding a connecter, registering a handler for I/O, and re-arming all
 * connecters. The reconnect policy, keyed by channel address, learns when sessions start and end.
 * It decides whether a lost one waits a longer pause.
 */
#include "ptopudpchannelprotocol/CPTOPUdpConnecterManager.h"

#include "event/CEventQueue.h"
#include "event/CSemaphore.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionConnecter.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionFactory.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

CPTOPUdpConnecterManager::CPTOPUdpConnecterManager(CPTOPUdpSessionFactory* factory, CMonotonicClock* clock)
    : CSelectReactor(clock), m_pFactory(factory)
{
}

CPTOPUdpConnecterManager::~CPTOPUdpConnecterManager()
{
    // Connecters still queued (the thread never ran, or stopped first) are
    // owned here too.
    TEvent event;
    // Queued events are drained so that queued connecters and handlers are freed here. Any poster
    // waiting on a sync event is released with return value 0 instead of blocking.
    while (m_pEventQueue->PopEvent(&event)) {
        if (event.pEventHandler == nullptr && event.nEventID == EVENT_UDP_ADD_CONNECTER)
            m_connecters.emplace_back(static_cast<CPTOPUdpSessionConnecter*>(event.pParam));
        else if (event.pEventHandler == nullptr && event.nEventID == EVENT_UDP_REGISTER_SESSION)
            m_registered.emplace_back(static_cast<CEventHandler*>(event.pParam));
        if (event.pSyncEvent != nullptr) {
            event.pSyncEvent->nRetval = 0;
            event.pSyncEvent->pSem->Post();
        }
    }
    // The connecters first, then the registered handlers, all before the
    // reactor they belong to.
    m_connecters.clear();
    m_registered.clear();
}

int CPTOPUdpConnecterManager::HandleEvent(int eventId, int dwParam, void* pParam)
{
    switch (eventId) {
    case EVENT_UDP_RECONNECT_ALL:
        ReconnectAll(static_cast<CChannel*>(pParam));
        break;
    case EVENT_UDP_ADD_CONNECTER: {
        CPTOPUdpSessionConnecter* connecter = static_cast<CPTOPUdpSessionConnecter*>(pParam);
        if (connecter == nullptr)
            break;
        m_connecters.emplace_back(connecter);
        // The timer is armed before the immediate try, so the connecter has a pending tick even if
        // that attempt fails.
        connecter->SetTimer(TIMER_UDP_CONNECT, kUdpConnectIntervalMs);
        if (connecter->GetChannel() == nullptr)
            connecter->OnTimer(TIMER_UDP_CONNECT);
        break;
    }
    case EVENT_UDP_REGISTER_SESSION: {
        CEventHandler* handler = static_cast<CEventHandler*>(pParam);
        if (handler == nullptr)
            break;
        RegisterIO(handler);
        m_registered.emplace_back(handler);
        break;
    }
    default:
        break;
    }
    // Every event, handled here or not, still goes to the base reactor.
    return CSelectReactor::HandleEvent(eventId, dwParam, pParam);
}

int CPTOPUdpConnecterManager::DrawStart(int n)
{
    int start;
    if (m_drawStart) {
        start = m_drawStart(n);
    } else {
        // The generator is reseeded from the time in seconds on each call, so two calls in one
        // second draw the same start.
        srand(static_cast<unsigned>(time(nullptr)));
        start = rand();
    }
    // This folds any drawn value into 0..n-1. For example, with n 3 and a drawer answer of -4, -4
    // % 3 gives -1, and adding n gives 2.
    start %= n;
    return start < 0 ? start + n : start;
}

void CPTOPUdpConnecterManager::OnChannelHandedOver(CChannel* channel)
{
    m_policy.OnSessionUp(reinterpret_cast<uintptr_t>(channel), GetClock());
}

void CPTOPUdpConnecterManager::ReconnectAll(CChannel* lost)
{
    // A front whose sessions end soon after they start (an unreachable
    // port, a peer that answers garbage) waits the growing pauses.
    bool established = lost == nullptr || m_policy.OnSessionLost(reinterpret_cast<uintptr_t>(lost), GetClock());
    int n = static_cast<int>(m_connecters.size());
    if (n == 0)
        return;
    int start = DrawStart(n);
    for (int i = 0; i < n; i++) {
        // With n 3 and start 2, the connecters are visited in the order 2, 0, 1.
        CPTOPUdpSessionConnecter* connecter = m_connecters[(start + i) % n].get();
        connecter->SetTimer(TIMER_UDP_CONNECT, kUdpConnectIntervalMs);
        if (connecter->GetChannel() == nullptr)
            connecter->OnTimer(TIMER_UDP_CONNECT);
        else if (lost != nullptr && connecter->GetChannel() == lost) {
            connecter->ForgetChannel(); // tries again on its next tick
            // This overrides the interval just armed, and the pause is never shorter than
            // kUdpConnectIntervalMs.
            if (!established)
                connecter->SetTimer(TIMER_UDP_CONNECT, std::max(m_policy.NextPause(GetClock()), kUdpConnectIntervalMs));
        }
    }
}
