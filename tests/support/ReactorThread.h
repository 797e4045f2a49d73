#ifndef KQ_TESTS_SUPPORT_REACTORTHREAD_H
#define KQ_TESTS_SUPPORT_REACTORTHREAD_H

// Test kit: reactors in tests.
//   StartLoop(d)      - starts the dispatcher's thread and waits until its
//                       loop runs; false if it does not.
//   StopLoop(d)       - stops (posted stop) and joins; safe on a dispatcher
//                       that never started or already ended.
//   LoopGuard         - calls StopLoop when the test's scope ends (also
//                       after a failed assertion); declare it after the
//                       handlers that live on the reactor.
//   RunOnReactor      - runs a function on the reactor's thread and waits
//                       for it (a synchronous event): Run(void fn),
//                       Call(int fn) which answers fn's result.
//   ManualReactor     - a select reactor whose loop the test does not start:
//                       SendEvent is handled inline, and the test reads the
//                       clock (Tick), delivers posted events (Deliver) and
//                       fires the timers due at the clock's time (Expire).

#include "event/CEventDispatcher.h"
#include "event/CEventHandler.h"
#include "event/CSelectReactor.h"
#include "event/CTimerQueue.h"
#include "support/Wait.h"

#include <functional>

namespace kqtest {

inline bool StartLoop(CEventDispatcher* dispatcher)
{
    if (!dispatcher->Create())
        return false;
    return WaitUntil([dispatcher] { return dispatcher->IsRunning(); });
}

inline void StopLoop(CEventDispatcher* dispatcher)
{
    if (dispatcher->IsRunning())
        dispatcher->Stop(255);
    dispatcher->Join();
}

class LoopGuard
{
public:
    explicit LoopGuard(CEventDispatcher* dispatcher) : m_dispatcher(dispatcher) {}
    ~LoopGuard() { StopLoop(m_dispatcher); }
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;

private:
    CEventDispatcher* m_dispatcher;
};

class RunOnReactor : public CEventHandler
{
public:
    explicit RunOnReactor(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        if (eventId == kCallEvent && pParam != nullptr)
            return (*static_cast<std::function<int()>*>(pParam))();
        return CEventHandler::HandleEvent(eventId, dwParam, pParam);
    }
    int Call(std::function<int()> fn) { return SendEvent(kCallEvent, 0, &fn); }
    void Run(const std::function<void()>& fn)
    {
        Call([&fn] {
            fn();
            return 0;
        });
    }

    // The event id with which the function travels.
    static const int kCallEvent = 0x7701;
};

class ManualReactor : public CSelectReactor
{
public:
    explicit ManualReactor(CMonotonicClock* clock = nullptr) : CSelectReactor(clock) {}
    void Tick() { ReadClock(); }
    void Deliver() { DispatchEvents(); }
    void Expire()
    {
        ReadClock();
        GetTimerQueue()->Expire(GetClock());
    }
};

} // namespace kqtest

#endif
