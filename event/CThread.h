#ifndef KQ_EVENT_CTHREAD_H
#define KQ_EVENT_CTHREAD_H

#include "platform/CPlatformThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Base of every thread of the libraries; the only place threads are made.
// The new thread knows its own id before Run starts. A thread object
// destroyed without Join detaches the thread; it never stops it. A thread
// object destroyed while other threads are inside Join waits until they
// have left it.
// Thread: Create on the owning thread, Run on the new one; Join and IsCurrentThread on any thread.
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

    // Waits without time limit for the thread to end. Several threads may
    // wait at once (an application's main thread in Join while another
    // thread releases the object): the first joins the system thread, the
    // others wait until it has. A call on the thread itself returns at once.
    void Join();
    bool IsCurrentThread() const;
    uint64_t GetThreadId() const { return m_nThreadId.load(); }

protected:
    // Called on the thread however it ends (also when InitInstance refused
    // to run), just before ExitInstance.
    virtual void OnThreadEnd() {}

private:
    static void* ThreadStartRoutine(void* arg);

    // Guards the handle and the join state below; m_JoinChanged is told
    // when a join ends and when a caller leaves Join.
    std::mutex m_joinMutex;
    std::condition_variable m_JoinChanged;
    CPlatformThread::THandle m_hThread;
    bool m_bHasThread;
    bool m_bJoined;
    // A caller is joining the system thread (outside the lock).
    bool m_bJoining;
    // Callers inside Join, which the destructor waits for.
    int m_nJoinCallers;
    std::atomic<uint64_t> m_nThreadId;
};

#endif
