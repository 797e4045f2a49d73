/*
 * Keeps the reactor's list of input/output handlers; removal only nulls entries, leaving erasure
 * to the polling step.
 */
#include "event/CReactor.h"

#include "event/CTimerQueue.h"

CReactor::CReactor(CMonotonicClock* clock) : CEventDispatcher(clock), m_bRemovePending(false), m_bFlag(false)
{
}

CReactor::~CReactor()
{
    // The handlers themselves belong to their owners.
    m_ioList.clear();
}

void CReactor::RegisterIO(CEventHandler* handler)
{
    AssertInLoopThread("RegisterIO");
    m_ioList.push_back(handler);
}

void CReactor::RemoveIO(CEventHandler* handler)
{
    AssertInLoopThread("RemoveIO");
    for (size_t i = 0; i < m_ioList.size(); i++) {
        if (m_ioList[i] == handler)
            m_ioList[i] = nullptr;
    }
    // Erasing here would shift indices under a dispatch pass that is still running.
    m_bRemovePending = true;
}

bool CReactor::HasWork()
{
    return !m_pEventQueue->IsEmpty() || m_pTimerQueue->HasExpired(GetClock());
}
