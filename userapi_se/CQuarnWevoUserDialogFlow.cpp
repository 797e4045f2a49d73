#include "userapi_se/CQuarnWevoUserDialogFlow.h"

#include "platform/CMutexGuard.h"

CQuarnWevoUserDialogFlow::CQuarnWevoUserDialogFlow() : CCachedFlow(false, kMaxPending, 10000), m_nCachedCount(0)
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
    CMutexGuard guard(&m_mutex);
    {
        CMutexGuard inner(&m_lock);
        if (m_nCount - m_nFirstID >= kMaxPending)
            return -1;
    }
    int id = CCachedFlow::Append(data, length);
    RefreshCount();
    // The append woke the publishing reactor before the cached count showed
    // the package; wake it again now that it does, or the package would
    // wait for the reactor's next idle turn.
    if (id >= 0)
        WakeReactor();
    return id;
}
