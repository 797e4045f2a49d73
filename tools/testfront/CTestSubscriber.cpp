/*
 * Follows one sequence series as a test double of the engine. HandleMessage takes only the package
 * numbered one past the current count. It may record a converted copy, runs the hook and raises
 * the count. The count is an atomic that the reactor thread updates. The recorded packages, and
 * the count store that goes with a recording, are guarded by the mutex, and WaitForCount sleeps on
 * the condition variable. SetCommPhaseNo clears the count and the records when the phase number
 * changes.
 */
#include "tools/testfront/CTestSubscriber.h"

#include "wevoprotocol/CWEVOPackage.h"

#include <chrono>

CTestSubscriber::CTestSubscriber(uint16_t series, bool record)
    : m_nSeries(series), m_bRecord(record), m_nCount(0), m_nRefused(0), m_nBadImages(0), m_nPhase(0)
{
}

void CTestSubscriber::SetCommPhaseNo(uint16_t commPhaseNo)
{
    // Only a different phase number resets; repeating the current phase leaves the count and the
    // records as they are.
    if (commPhaseNo != m_nPhase.load()) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_nPhase = commPhaseNo;
        // With the count at 0, the next package taken must carry sequence number 1.
        m_nCount = 0;
        m_packages.clear();
    }
}

TTestPackage CTestSubscriber::ToTestPackage(CWEVOPackage* package)
{
    TTestPackage p;
    const TWEVOHeader* h = package->GetWEVOHeader();
    p.version = h->Version;
    p.chain = h->Chain;
    p.series = h->SequenceSeries;
    p.tid = h->TID;
    p.seq = h->SequenceNo;
    p.requestId = static_cast<int32_t>(h->RequestID);
    const char* cur = package->Address();
    const char* end = package->GetEnd();
    // The same field walk as CTestFrontCodec::DecodeWevo, but over the received package's content
    // range. A field that runs past the end stops it.
    while (end - cur >= 4) {
        uint16_t fid = CTestFrontCodec::GetU16(cur);
        size_t len = CTestFrontCodec::GetU16(cur + 2);
        cur += 4;
        if (static_cast<size_t>(end - cur) < len)
            break;
        p.fields.push_back(TTestField{fid, std::string(cur, len)});
        cur += len;
    }
    return p;
}

bool CTestSubscriber::HasWholeImage(CWEVOPackage* package)
{
    // The header bytes stay in wire order directly in front of the content.
    int contentLength = package->Length();
    // Push exposes the 20 bytes in front of the content. A null result means they are not there,
    // and the package counts as a bad image.
    const char* whole = package->Push(WEVO_HEADER_LENGTH);
    if (whole == nullptr)
        return false;
    TWEVOHeader image;
    image.FromWire(whole);
    package->Pop(WEVO_HEADER_LENGTH);
    const TWEVOHeader* h = package->GetWEVOHeader();
    // Every header member must match. The header's content length must also equal the content
    // length measured before Push.
    return image.Version == h->Version && image.Chain == h->Chain && image.SequenceSeries == h->SequenceSeries &&
           image.TID == h->TID && image.SequenceNo == h->SequenceNo && image.FieldCount == h->FieldCount &&
           image.ContentLength == h->ContentLength && image.RequestID == h->RequestID &&
           static_cast<int>(image.ContentLength) == contentLength;
}

int CTestSubscriber::HandleMessage(CWEVOPackage* package)
{
    // A relaxed load is enough here, since only this reactor thread stores the count.
    int count = m_nCount.load(std::memory_order_relaxed);
    // With the count at 3, only sequence number 4 is taken. Anything else returns -1 and leaves
    // the count unchanged.
    if (package->GetSequenceNo() != static_cast<uint32_t>(count) + 1) {
        ++m_nRefused;
        return -1;
    }
    // A bad image is only counted; the package is still taken.
    if (!HasWholeImage(package))
        ++m_nBadImages;
    if (m_hook)
        m_hook(package);
    if (m_bRecord) {
        TTestPackage p = ToTestPackage(package);
        // The record and the count store happen under the mutex before the notify. A waiter that
        // checks the count under the same mutex therefore cannot miss the wakeup.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_packages.push_back(std::move(p));
        m_nCount.store(count + 1, std::memory_order_release);
        m_changed.notify_all();
        return 0;
    }
    // Without recording, the count is stored with no lock and no notify, so waiters rely on their
    // short poll.
    m_nCount.store(count + 1, std::memory_order_release);
    return 0;
}

std::vector<TTestPackage> CTestSubscriber::GetPackages() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_packages;
}

bool CTestSubscriber::WaitForCount(int count, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(m_mutex);
    while (m_nCount.load() < count) {
        // Without recording nothing notifies: poll in short steps.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Waits in 50 ms steps when recording, since each take notifies. Otherwise it wakes every
        // 2 ms to poll the count.
        m_changed.wait_for(guard, std::chrono::milliseconds(m_bRecord ? 50 : 2));
    }
    return true;
}
