#ifndef KQ_PLATFORM_CMUTEXGUARD_H
#define KQ_PLATFORM_CMUTEXGUARD_H

#include "platform/CMutex.h"

// Thread: the thread that made it; it lives on that thread's stack.
class CMutexGuard
{
public:
    explicit CMutexGuard(CMutex* mutex) : m_pMutex(mutex) { m_pMutex->Lock(); }
    ~CMutexGuard() { m_pMutex->Unlock(); }
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

private:
    CMutex* m_pMutex; // borrowed: the caller's mutex, held for the guard's life
};

#endif
