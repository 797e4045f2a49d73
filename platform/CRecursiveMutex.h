#ifndef KQ_PLATFORM_CRECURSIVEMUTEX_H
#define KQ_PLATFORM_CRECURSIVEMUTEX_H

#include <atomic>

#ifndef _WIN32
#include <pthread.h>
#endif

// A recursive mutex: the thread that holds it may take it again.
// On POSIX systems it is a lock word with the holder's thread and a depth
// beside it: taking it again is a compare and an increment, and a take or
// release nobody contends is one atomic instruction on the lock word, well
// under what the system's recursive mutex type spends on its own checks. A
// thread that finds it taken sleeps in the kernel until the holder lets it
// go (LockContended, UnlockContended). The holder field is only ever equal to the calling thread
// while that thread holds the mutex (the thread itself writes and clears
// it, under the mutex), so a stale read by any other thread never matches.
// A release by a thread that does not hold it does nothing.
// Thread: any thread.
class CRecursiveMutex
{
public:
    CRecursiveMutex();
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

#ifdef _WIN32
    void Lock();
    void Unlock();
    bool TryLock();
#else
    void Lock()
    {
        pthread_t self = pthread_self();
        if (HeldBy(self)) {
            ++m_nDepth;
            return;
        }
        int expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            LockContended(expected);
        Take(self);
    }
    void Unlock()
    {
        if (!HeldBy(pthread_self()))
            return;
        if (--m_nDepth != 0)
            return;
        m_holder.store(pthread_t(), std::memory_order_relaxed);
        if (m_state.exchange(kFree, std::memory_order_release) == kWaitedFor)
            UnlockContended();
    }
    bool TryLock()
    {
        pthread_t self = pthread_self();
        if (HeldBy(self)) {
            ++m_nDepth;
            return true;
        }
        int expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return false;
        Take(self);
        return true;
    }
#endif

private:
#ifdef _WIN32
    void* m_pSection; // a CRITICAL_SECTION (recursive by nature)
    // The holding thread's id (0 while free; no thread has id 0) and its
    // takes: a critical section left by a thread that does not hold it
    // is corrupted, so such a release is refused here as on POSIX.
    std::atomic<unsigned long> m_nOwner{0};
    unsigned long m_nDepth = 0; // touched only by the holder
#else
    // The lock word: free, taken, or taken with a thread possibly asleep on
    // it (the release then wakes one).
    enum { kFree = 0, kTaken = 1, kWaitedFor = 2 };
    // Waits until the lock word is free and takes it; seen is the value a
    // failed take found.
    void LockContended(int seen);
    // Wakes one thread asleep on the lock word.
    void UnlockContended();

    bool HeldBy(pthread_t self) const
    {
        return pthread_equal(m_holder.load(std::memory_order_relaxed), self) != 0;
    }
    void Take(pthread_t self)
    {
        m_holder.store(self, std::memory_order_relaxed);
        m_nDepth = 1;
    }

    std::atomic<int> m_state{kFree};
    // Written only by the holding thread with the mutex held; read by any
    // thread to find out whether it is the holder. A zero value (no thread
    // is ever identified by it) while nobody holds the mutex.
    std::atomic<pthread_t> m_holder{pthread_t()};
    unsigned long m_nDepth = 0; // takes by the holder; touched only by the holder
#endif
};

#endif
