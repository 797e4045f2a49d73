// A Windows semaphore under CCountingSemaphore.
#include "platform/CCountingSemaphore.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// maxCount is given to the system as the semaphore's bound; a count outside 0..maxCount, or a
// bound of zero or less, leaves it invalid, and every call then returns false.
CCountingSemaphore::CCountingSemaphore(int initialCount, int maxCount)
    : m_hSemaphore(nullptr), m_maxCount(maxCount), m_valid(false)
{
    if (initialCount < 0 || initialCount > maxCount || maxCount <= 0)
        return;
    m_hSemaphore = CreateSemaphoreA(nullptr, initialCount, maxCount, nullptr);
    m_valid = m_hSemaphore != nullptr;
}

CCountingSemaphore::~CCountingSemaphore()
{
    if (m_valid)
        CloseHandle(static_cast<HANDLE>(m_hSemaphore));
}

bool CCountingSemaphore::Wait()
{
    if (!m_valid)
        return false;
    // Waits with no time limit; any result other than WAIT_OBJECT_0 returns false.
    return WaitForSingleObject(static_cast<HANDLE>(m_hSemaphore), INFINITE) == WAIT_OBJECT_0;
}

bool CCountingSemaphore::Post()
{
    if (!m_valid)
        return false;
    // Refused (ERROR_TOO_MANY_POSTS) when the count is at its bound.
    return ReleaseSemaphore(static_cast<HANDLE>(m_hSemaphore), 1, nullptr) != 0;
}
