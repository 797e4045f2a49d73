/*
 * Forwards a handler's timer and event calls to its reactor and, on destruction, detaches the
 * handler from the reactor's timers, input/output list and event queue.
 */
#include "event/CEventHandler.h"

#include "event/CReactor.h"

CEventHandler::~CEventHandler()
{
    if (m_pReactor == nullptr)
        return;
    m_pReactor->AssertInLoopThread("Event handler destruction");
    // Timer id 0 removes every timer of this handler, not just one with id 0.
    m_pReactor->RemoveTimer(this, 0);
    m_pReactor->RemoveIO(this);
    // Pending events then reach the dispatcher's HandleEvent instead of a destroyed handler.
    m_pReactor->GetEventQueue()->PurgeHandler(this);
}

void CEventHandler::SetTimer(int timerId, int elapse)
{
    m_pReactor->RegisterTimer(this, timerId, elapse);
}

void CEventHandler::KillTimer(int timerId)
{
    m_pReactor->RemoveTimer(this, timerId);
}

bool CEventHandler::PostEvent(int eventId, int dwParam, void* pParam)
{
    return m_pReactor->PostEvent(this, eventId, dwParam, pParam);
}

int CEventHandler::SendEvent(int eventId, int dwParam, void* pParam)
{
    return m_pReactor->SendEvent(this, eventId, dwParam, pParam);
}
