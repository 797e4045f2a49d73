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
    void UnLock() { m_mutex.Unlock(); }

private:
    CRecursiveMutex m_mutex;
};

#endif
