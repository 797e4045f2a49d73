#include "userapi_se/CQuarnWevoUserDialogFlow.h"

#include "platform/CMutexGuard.h"

CQuarnWevoUserDialogFlow::CQuarnWevoUserDialogFlow() : CCachedFlow(false, kMaxPending, kMaxPackageLength), m_nCachedCount(0)
{
    // Requests may carry passwords: none stays behind in a released block.
    SetWipeOnRelease(true);
}

CQuarnWevoUserDialogFlow::~CQuarnWevoUserDialogFlow()
{
}

void CQuarnWevoUserDialogFlow::RefreshCount()
{
    __atomic_store_n(&m_nCachedCount, CCachedFlow::GetCount(), __ATOMIC_RELEASE);
}

int CQuarnWevoUserDialogFlow::GetCount()
{
    return __atomic_load_n(&m_nCachedCount, __ATOMIC_ACQUIRE);
}

int CQuarnWevoUserDialogFlow::Get(int id, void* buffer, int length)
{
    CMutexGuard guard(&m_mutex);
    int result = CCachedFlow::Get(id, buffer, length);
    RefreshCount();
    // Only a package really read is released: a failed read loses nothing.
    if (result >= 0)
        PopFront();
    return result;
}

bool CQuarnWevoUserDialogFlow::Truncate(int count)
{
    CMutexGuard guard(&m_mutex);
    bool result = CCachedFlow::Truncate(count);
    RefreshCount();
    return result;
}

int CQuarnWevoUserDialogFlow::Append(void* data, int length)
{
    return AppendPackage(data, length, true);
}

int CQuarnWevoUserDialogFlow::AppendQuiet(void* data, int length)
{
    return AppendPackage(data, length, false);
}

void CQuarnWevoUserDialogFlow::Wake()
{
    CMutexGuard guard(&m_flowMutex);
    WakeReactor();
}

int CQuarnWevoUserDialogFlow::TakeOldest(void* buffer, int length)
{
    CMutexGuard guard(&m_mutex);
    CMutexGuard inner(&m_flowMutex);
    if (m_nFirstID >= m_nCount)
        return -1;
    int result = CCachedFlow::Get(m_nFirstID, buffer, length);
    PopFrontUnlocked();
    RefreshCount();
    return result < 0 ? 0 : result;
}

int CQuarnWevoUserDialogFlow::AppendPackage(void* data, int length, bool wake)
{
    CMutexGuard guard(&m_mutex);
    // One pass under the list's lock: the room check, the append and the
    // count the reactor reads. The reactor is woken only once the count
    // shows the package (still under the lock, so that UntieReactor waits
    // the wake-up out), or its turn could read the old count and miss it.
    CMutexGuard inner(&m_flowMutex);
    if (m_nCount - m_nFirstID >= kMaxPending)
        return -1;
    int id = AppendCore(data, length);
    __atomic_store_n(&m_nCachedCount, m_nCount, __ATOMIC_RELEASE);
    if (id >= 0 && wake)
        WakeReactor();
    return id;
}
