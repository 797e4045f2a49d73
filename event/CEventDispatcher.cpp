#include "event/CEventDispatcher.h"

#include "event/CEventHandler.h"
#include "platform/CMutexGuard.h"
#include "event/CSemaphore.h"
#include "event/CTimerHeap.h"
#include "platform/CMonotonicClock.h"

#include <cstdio>
#include <cstdlib>

CEventDispatcher::CEventDispatcher(CMonotonicClock* clock)
    : m_bRunning(false), m_bStopRequested(false), m_nClock(0),
      m_pClock(clock != nullptr ? clock : CMonotonicClock::Default()),
      m_pEventQueue(new CEventQueue(kDispatcherQueueSize)), m_pTimerQueue(), m_nExitCode(0)
{
    m_nClock.store(m_pClock->NowMs());
    m_pTimerQueue.reset(new CTimerHeap(m_nClock.load()));
}

CEventDispatcher::~CEventDispatcher()
{
}

void CEventDispatcher::ReadClock()
{
    m_nClock.store(m_pClock->NowMs());
}

bool CEventDispatcher::Create()
{
    bool wasRunning;
    {
        CMutexGuard guard(&m_dispatcherMutex);
        wasRunning = m_bRunning.exchange(true);
    }
    if (CThread::Create())
        return true;
    // No new thread (refused, or the previous one still runs): as before.
    CMutexGuard guard(&m_dispatcherMutex);
    m_bRunning.store(wasRunning);
    return false;
}

void CEventDispatcher::Run()
{
    {
        // Taken so that the loop does not start while another thread is
        // delivering a SendEvent inline (the loop was not running then).
        CMutexGuard guard(&m_dispatcherMutex);
        m_bRunning.store(true);
    }
    do {
        // A stop requested before this turn ends the loop after it, once
        // the events queued before the request have been handled.
        bool stopRequested = m_bStopRequested.exchange(false);
        HandleOtherTask();
        ReadClock();
        m_pTimerQueue->Expire(m_nClock.load());
        DispatchEvents();
        if (stopRequested) {
            CMutexGuard guard(&m_dispatcherMutex);
            m_bRunning.store(false);
        }
    } while (m_bRunning.load());
}

void CEventDispatcher::OnThreadEnd()
{
    // New senders from here on are handled on their own threads.
    CMutexGuard guard(&m_dispatcherMutex);
    m_bRunning.store(false);
    m_bStopRequested.store(false);
    TEvent event;
    while (m_pEventQueue->PopSyncEvent(&event)) {
        int result;
        if (event.pEventHandler != nullptr)
            result = event.pEventHandler->HandleEvent(event.nEventID, event.dwParam, event.pParam);
        else
            result = HandleEvent(event.nEventID, event.dwParam, event.pParam);
        event.pSyncEvent->nRetval = result;
        event.pSyncEvent->pSem->Post();
    }
}

void CEventDispatcher::DispatchEvents()
{
    TEvent event;
    while (m_pEventQueue->PopEvent(&event)) {
        int result;
        if (event.pEventHandler != nullptr)
            result = event.pEventHandler->HandleEvent(event.nEventID, event.dwParam, event.pParam);
        else
            result = HandleEvent(event.nEventID, event.dwParam, event.pParam);
        if (event.pSyncEvent != nullptr) {
            // The record lives on the sender's stack: it is not touched
            // after the semaphore releases the sender.
            event.pSyncEvent->nRetval = result;
            event.pSyncEvent->pSem->Post();
        }
    }
}

int CEventDispatcher::HandleEvent(int eventId, int dwParam, void* pParam)
{
    (void)dwParam;
    (void)pParam;
    if (eventId == EVENT_DISPATCHER_STOP && IsCurrentThread()) {
        CMutexGuard guard(&m_dispatcherMutex);
        m_bRunning.store(false);
    }
    return 0;
}

bool CEventDispatcher::PostEvent(CEventHandler* handler, int eventId, int dwParam, void* pParam)
{
    if (!m_pEventQueue->AddPostEvent(handler, eventId, dwParam, pParam))
        return false;
    // On the own thread the event is delivered in this turn anyway.
    if (!IsCurrentThread())
        WakeUp();
    return true;
}

int CEventDispatcher::SendEvent(CEventHandler* handler, int eventId, int dwParam, void* pParam)
{
    m_dispatcherMutex.Lock();
    if (IsCurrentThread() || !m_bRunning.load()) {
        // Inline, with the (re-entrant) dispatcher mutex held; queued events
        // are not delivered first.
        int result;
        try {
            if (handler != nullptr)
                result = handler->HandleEvent(eventId, dwParam, pParam);
            else
                result = HandleEvent(eventId, dwParam, pParam);
        } catch (...) {
            m_dispatcherMutex.Unlock();
            throw;
        }
        m_dispatcherMutex.Unlock();
        return result;
    }
    CSemaphore semaphore(1);
    if (!semaphore.IsValid() || !semaphore.Wait()) {
        m_dispatcherMutex.Unlock();
        return 0;
    }
    TSyncEvent record;
    record.pEventHandler = handler;
    record.nEventID = eventId;
    record.dwParam = dwParam;
    record.pParam = pParam;
    record.pSem = &semaphore;
    record.nRetval = 0;
    record.pNext = nullptr;
    m_pEventQueue->AddSyncEvent(&record);
    m_dispatcherMutex.Unlock();
    WakeUp();
    semaphore.Wait();
    return record.nRetval;
}

void CEventDispatcher::Stop(int exitCode)
{
    {
        CMutexGuard guard(&m_dispatcherMutex);
        m_nExitCode = exitCode;
    }
    if (exitCode == 255) {
        if (!PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr)) {
            m_bStopRequested.store(true);
            WakeUp();
        }
    } else
        SendEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
}

void CEventDispatcher::AbortNotInLoopThread(const char* operation)
{
    fprintf(stderr, "%s called off the reactor's thread while its loop runs\n", operation);
    fflush(stderr);
    abort();
}

void CEventDispatcher::RegisterTimer(CEventHandler* handler, int timerId, int elapse)
{
    AssertInLoopThread("RegisterTimer");
    m_pTimerQueue->RemoveTimer(handler, timerId);
    m_pTimerQueue->RegisterTimer(handler, timerId, elapse);
}

void CEventDispatcher::RemoveTimer(CEventHandler* handler, int timerId)
{
    AssertInLoopThread("RemoveTimer");
    m_pTimerQueue->RemoveTimer(handler, timerId);
}
