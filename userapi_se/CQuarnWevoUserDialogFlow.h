#ifndef KQ_USERAPI_SE_CQUARNWEVOUSERDIALOGFLOW_H
#define KQ_USERAPI_SE_CQUARNWEVOUSERDIALOGFLOW_H

#include "datastruct/CCachedFlow.h"
#include "platform/CMutex.h"

// A request flow of one session: encoded request packages waiting for the
// session's publish end point. Each read releases the package read, so at
// most kMaxPending packages appended but not yet taken are held.
// Thread: appended on application threads, read on the reactor thread, under m_mutex (count: atomic).
class CQuarnWevoUserDialogFlow : public CCachedFlow
{
public:
    static constexpr int kMaxPending = 10000;
    // The longest package the flow holds (its block size).
    static constexpr int kMaxPackageLength = 10000;

    CQuarnWevoUserDialogFlow();
    ~CQuarnWevoUserDialogFlow() override;

    // The cached count, without a lock.
    int GetCount() override;
    // Copies the package and releases the oldest package held.
    int Get(int id, void* buffer, int length) override;
    bool Truncate(int count) override;
    // -1 when kMaxPending packages are waiting; else the package's number.
    int Append(void* data, int length) override;
    // As Append, without waking the publishing reactor: for a caller that
    // publishes the flow itself and then calls Wake.
    int AppendQuiet(void* data, int length);
    // Wakes the publishing reactor (under the flow's lock, as an append).
    void Wake();
    // Copies the oldest package still held (never read) into buffer and
    // releases it: its length (0 when it could not be read), or -1 when the
    // flow holds none. A buffer shorter than the package is fatal.
    int TakeOldest(void* buffer, int length);

private:
    int AppendPackage(void* data, int length, bool wake);
    void RefreshCount();

    CMutex m_mutex;
    int m_nCachedCount;
};

#endif
