/*
 * Interface a dispatcher uses for its timers: register and remove them by handler and id, fire
 * those due at a clock value, or ask whether any is due.
 */
#ifndef KQ_EVENT_CTIMERQUEUE_H
#define KQ_EVENT_CTIMERQUEUE_H

#include <cstdint>

class CEventHandler;

// Thread: its dispatcher's loop thread only.
class CTimerQueue
{
public:
    virtual void RegisterTimer(CEventHandler* handler, int timerId, int elapse) = 0;
    virtual void RemoveTimer(CEventHandler* handler, int timerId) = 0;
    virtual void Expire(uint32_t now) = 0;
    virtual bool HasExpired(uint32_t now) = 0;
    virtual ~CTimerQueue() {}
};

#endif
