// A critical section under CRecursiveMutex: the owning thread may enter it
// again, as the POSIX recursive mutex allows.
#include "platform/CRecursiveMutex.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The critical section sits on the heap behind an untyped member pointer, cast at each use. The
// destructor deletes the section before freeing its memory, the reverse of this order.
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
    // Owner and depth are written only after the section is entered, so only the thread holding it
    // changes them.
    m_nOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++m_nDepth;
}

void CRecursiveMutex::Unlock()
{
    // A thread that does not hold the section returns without leaving it.
    if (m_nOwner.load(std::memory_order_relaxed) != GetCurrentThreadId())
        return;
    // Two Locks then two Unlocks take the depth 2, 1, 0; only the last clears the owner. Every
    // Unlock that gets past the owner check still leaves the section once, matching each entry.
    if (--m_nDepth == 0)
        m_nOwner.store(0, std::memory_order_relaxed);
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection));
}

bool CRecursiveMutex::TryLock()
{
    // Zero means another thread holds it. On success, including re-entry by the owner, the depth
    // grows as in Lock.
    if (TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection)) == 0)
        return false;
    m_nOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++m_nDepth;
    return true;
}
