#ifndef KQ_PLATFORM_CMUTEX_H
#define KQ_PLATFORM_CMUTEX_H

#include "platform/CRecursiveMutex.h"

// A mutex the holding thread may take again.
// Thread: any thread.
class CMutex
{
public:
    CMutex() {}
    ~CMutex() {}
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    void Lock() { m_mutex.Lock(); }
    void Unlock() { m_mutex.Unlock(); }
    // Takes the mutex only when that needs no waiting; true when taken.
    bool TryLock() { return m_mutex.TryLock(); }

private:
    CRecursiveMutex m_mutex;
};

#endif
