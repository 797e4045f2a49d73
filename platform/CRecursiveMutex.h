#ifndef KQ_PLATFORM_CRECURSIVEMUTEX_H
#define KQ_PLATFORM_CRECURSIVEMUTEX_H

#ifndef _WIN32
#include <pthread.h>
#endif

// A recursive mutex: the thread that holds it may take it again.
// Thread: any thread.
class CRecursiveMutex
{
public:
    CRecursiveMutex();
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void Lock();
    void Unlock();
    bool TryLock();

private:
#ifdef _WIN32
    void* m_pSection; // a CRITICAL_SECTION (recursive by nature)
#else
    pthread_mutex_t m_mutex;
#endif
};

#endif
