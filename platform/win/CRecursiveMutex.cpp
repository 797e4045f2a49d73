// A critical section under CRecursiveMutex: the owning thread may enter it
// again, as the POSIX recursive mutex allows.
#include "platform/CRecursiveMutex.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

CRecursiveMutex::CRecursiveMutex() : m_pSection(new CRITICAL_SECTION)
{
    InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection));
}

CRecursiveMutex::~CRecursiveMutex()
{
    DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection));
    delete static_cast<CRITICAL_SECTION*>(m_pSection);
}

void CRecursiveMutex::Lock()
{
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection));
}

void CRecursiveMutex::Unlock()
{
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection));
}

bool CRecursiveMutex::TryLock()
{
    return TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection)) != 0;
}
