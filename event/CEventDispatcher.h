#ifndef KQ_EVENT_CEVENTDISPATCHER_H
#define KQ_EVENT_CEVENTDISPATCHER_H

#include "datastruct/IFlowWaker.h"
#include "event/CThread.h"
#include "platform/CMutex.h"
#include "event/CEventQueue.h"

#include <atomic>
#include <memory>
#include <cstdint>

class CEventHandler;
class CTimerQueue;
class CMonotonicClock;

// The dispatcher's own event: a null handler with this id ends the loop.
const int EVENT_DISPATCHER_STOP = 1;
// Capacity of a dispatcher's event ring (2047 pending posted events).
const int kDispatcherQueueSize = 2048;

// A thread that loops: polling step, clock, timers, queued events.
// Thread: loop and timers on its own thread; PostEvent, SendEvent, Stop and WakeUp on any thread.
class CEventDispatcher : public CThread, public IFlowWaker
{
public:
    // clock: the millisecond clock to read; null for the process default.
    explicit CEventDispatcher(CMonotonicClock* clock = nullptr);
    ~CEventDispatcher() override;

    // Starts the thread. The dispatcher counts as running from here on, so
    // a SendEvent (a Stop among them) made before the loop's first turn is
    // queued for the loop instead of being handled, and lost, on the caller's
    // thread.
    bool Create() override;
    void Run() override;
    // Events without a handler: id 1 on the own thread clears running.
    virtual int HandleEvent(int eventId, int dwParam, void* pParam);
    // The polling step of the reactor.
    virtual void HandleOtherTask() = 0;
    // Ends a wait of the polling step early (a posted event, an appended
    // package); the base does nothing.
    void WakeUp() override {}

    bool PostEvent(CEventHandler* handler, int eventId, int dwParam, void* pParam);
    int SendEvent(CEventHandler* handler, int eventId, int dwParam, void* pParam);
    // 255: post the stop event and return; any other code: send it. When
    // the event cannot be queued (a full queue), a stop request that the
    // loop reads every turn ends it all the same.
    void Stop(int exitCode);

    void RegisterTimer(CEventHandler* handler, int timerId, int elapse);
    void RemoveTimer(CEventHandler* handler, int timerId);

    // Debug builds: ends the process with a message when an operation that
    // belongs to the loop's thread (timers, input/output registrations,
    // handler destruction) is called on another thread while the loop runs.
    // Before the loop starts and after it ends, any thread may call them.
    void AssertInLoopThread(const char* operation) const
    {
#ifndef NDEBUG
        if (IsRunning() && !IsCurrentThread())
            AbortNotInLoopThread(operation);
#else
        (void)operation;
#endif
    }

    // The millisecond clock as of the last reading.
    uint32_t GetClock() const
    {
        return m_nClock.load();
    }
    bool IsRunning() const
    {
        return m_bRunning.load();
    }
    CEventQueue* GetEventQueue()
    {
        return m_pEventQueue.get();
    }
    CTimerQueue* GetTimerQueue()
    {
        return m_pTimerQueue.get();
    }

protected:
    [[noreturn]] static void AbortNotInLoopThread(const char* operation);
    void ReadClock();
    void DispatchEvents();
    // The thread ends (its loop ended, or InitInstance refused to run): the
    // dispatcher no longer counts as running, and senders still waiting for
    // it get their events handled here, on its thread, as if it were idle.
    void OnThreadEnd() override;

    std::atomic<bool> m_bRunning;
    // A stop that could not be queued; read at the start of every turn.
    std::atomic<bool> m_bStopRequested;
    std::atomic<uint32_t> m_nClock;
    CMonotonicClock* m_pClock; // borrowed: the caller's clock, or the process-wide one
    std::unique_ptr<CEventQueue> m_pEventQueue;
    std::unique_ptr<CTimerQueue> m_pTimerQueue;
    int m_nExitCode;
    CMutex m_dispatcherMutex;
};

#endif
