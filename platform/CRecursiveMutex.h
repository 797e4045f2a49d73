#ifndef KQ_PLATFORM_CRECURSIVEMUTEX_H
#define KQ_PLATFORM_CRECURSIVEMUTEX_H

#include <pthread.h>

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
    pthread_mutex_t m_mutex;
};

#endif
