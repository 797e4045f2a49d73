#ifndef KQ_EVENT_CTHREAD_H
#define KQ_EVENT_CTHREAD_H

#include "platform/CPlatformThread.h"

#include <atomic>
#include <cstdint>

// Base of every thread of the libraries; the only place threads are made.
// The new thread knows its own id before Run starts. A thread object
// destroyed without Join detaches the thread; it never stops it.
class CThread
{
public:
    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread; false when the system refuses it.
    virtual bool Create();
    virtual bool InitInstance() { return true; }
    virtual void ExitInstance() {}
    virtual void Run() = 0;

    // Waits without time limit for the thread to end.
    void Join();
    bool IsCurrentThread() const;
    uint64_t GetThreadId() const { return m_nThreadId.load(); }

protected:
    // Called on the thread however it ends (also when InitInstance refused
    // to run), just before ExitInstance.
    virtual void OnThreadEnd() {}

private:
    static void* ThreadStartRoutine(void* arg);

    CPlatformThread::THandle m_hThread;
    bool m_bHasThread;
    bool m_bJoined;
    std::atomic<uint64_t> m_nThreadId;
};

#endif
