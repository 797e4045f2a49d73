#ifndef KQ_EVENT_CEVENTQUEUE_H
#define KQ_EVENT_CEVENTQUEUE_H

#include "platform/CMutex.h"
#include "event/CSemaphore.h"

class CEventHandler;

// Record of one cross-thread SendEvent, on the sender's stack.
struct TSyncEvent
{
    CEventHandler* pEventHandler;
    int nEventID;
    int dwParam;
    void* pParam;
    CSemaphore* pSem;
    int nRetval;
    TSyncEvent* pNext;
};

// One queued event; a null handler means the dispatcher itself.
struct TEvent
{
    CEventHandler* pEventHandler;
    int nEventID;
    int dwParam;
    void* pParam;
    TSyncEvent* pSyncEvent;
};

// Ring of posted events (size - 1 at most pending) plus the list of sent
// events; sent events are popped before posted ones.
// Thread: any thread; every access under the queue's lock.
class CEventQueue
{
public:
    explicit CEventQueue(int size);
    virtual ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    bool AddPostEvent(CEventHandler* handler, int eventId, int dwParam, void* pParam);
    void AddSyncEvent(TSyncEvent* syncEvent);
    bool PopEvent(TEvent* out);
    // Pops the first sent event only (posted ones stay); false when none.
    bool PopSyncEvent(TEvent* out);
    // Retargets every pending event of the handler to the dispatcher.
    void PurgeHandler(CEventHandler* handler);
    bool IsEmpty();

private:
    TEvent* m_pEvents; // owned: calloc'd ring, freed in the destructor
    int m_nSize;
    int m_nReadPos;
    int m_nWritePos;
    TSyncEvent* m_pSyncHead; // borrowed: records on their senders' stacks
    TSyncEvent* m_pSyncTail; // borrowed, as m_pSyncHead
    CMutex m_mutex;
};

#endif
