/*
 * Holds a dispatcher's events in two places under one mutex: a fixed ring of posted events and a
 * first-in first-out list of sent events whose records live on the senders' stacks. PopEvent
 * empties the sent list before the ring, so a SendEvent overtakes posted events queued earlier.
 * PurgeHandler nulls a handler in both places.
 */
#include "event/CEventQueue.h"

#include "platform/CMutexGuard.h"

#include <cstdlib>

// A size below 2 becomes 2, so the ring can hold at least one pending event.
CEventQueue::CEventQueue(int size)
    : m_pEvents(static_cast<TEvent*>(calloc(static_cast<size_t>(size > 1 ? size : 2), sizeof(TEvent)))),
      m_nSize(size > 1 ? size : 2), m_nReadPos(0), m_nWritePos(0), m_pSyncHead(nullptr), m_pSyncTail(nullptr)
{
}

CEventQueue::~CEventQueue()
{
    free(m_pEvents);
}

bool CEventQueue::AddPostEvent(CEventHandler* handler, int eventId, int dwParam, void* pParam)
{
    CMutexGuard guard(&m_mutex);
    int next = m_nWritePos + 1;
    if (next == m_nSize)
        next = 0;
    // One slot always stays empty so that a full ring differs from an empty one: with size 2048,
    // at most 2047 events wait.
    if (next == m_nReadPos)
        return false;
    TEvent& slot = m_pEvents[m_nWritePos];
    slot.pEventHandler = handler;
    slot.nEventID = eventId;
    slot.dwParam = dwParam;
    slot.pParam = pParam;
    slot.pSyncEvent = nullptr;
    m_nWritePos = next;
    return true;
}

void CEventQueue::AddSyncEvent(TSyncEvent* syncEvent)
{
    CMutexGuard guard(&m_mutex);
    syncEvent->pNext = nullptr;
    if (m_pSyncTail == nullptr)
        m_pSyncHead = syncEvent;
    else
        m_pSyncTail->pNext = syncEvent;
    m_pSyncTail = syncEvent;
}

bool CEventQueue::PopSyncEvent(TEvent* out)
{
    CMutexGuard guard(&m_mutex);
    if (m_pSyncHead == nullptr)
        return false;
    TSyncEvent* head = m_pSyncHead;
    out->pEventHandler = head->pEventHandler;
    out->nEventID = head->nEventID;
    out->dwParam = head->dwParam;
    out->pParam = head->pParam;
    out->pSyncEvent = head;
    m_pSyncHead = head->pNext;
    if (m_pSyncHead == nullptr)
        m_pSyncTail = nullptr;
    return true;
}

bool CEventQueue::PopEvent(TEvent* out)
{
    CMutexGuard guard(&m_mutex); // recursive: taken again by PopSyncEvent
    if (PopSyncEvent(out))
        return true;
    if (m_nReadPos == m_nWritePos)
        return false;
    *out = m_pEvents[m_nReadPos];
    out->pSyncEvent = nullptr;
    m_nReadPos++;
    if (m_nReadPos == m_nSize)
        m_nReadPos = 0;
    return true;
}

void CEventQueue::PurgeHandler(CEventHandler* handler)
{
    CMutexGuard guard(&m_mutex);
    for (TSyncEvent* record = m_pSyncHead; record != nullptr; record = record->pNext) {
        if (record->pEventHandler == handler)
            record->pEventHandler = nullptr;
    }
    // Walks from the read to the write position, wrapping at m_nSize; sent records are edited in
    // place on their senders' stacks.
    for (int pos = m_nReadPos; pos != m_nWritePos; pos = (pos + 1 == m_nSize) ? 0 : pos + 1) {
        if (m_pEvents[pos].pEventHandler == handler)
            m_pEvents[pos].pEventHandler = nullptr;
    }
}

bool CEventQueue::IsEmpty()
{
    CMutexGuard guard(&m_mutex);
    return m_pSyncHead == nullptr && m_nReadPos == m_nWritePos;
}
