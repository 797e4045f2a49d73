/*
 * Caches a flow of packages in memory. AppendCore copies each package into the cache list and
 * records its address and length in a two-level index: id >> 16 picks a block of 65536 entries,
 * and the low 16 bits pick the entry. Ids run from 0 to m_nCount - 1, and those below m_nFirstID
 * have been popped and are read from the underlying flow. Public calls take m_flowMutex, and the
 * Unlocked variants expect the caller to hold it. Clear restarts ids at 0 whenever the phase
 * changes or a flow is attached.
 */
#include "datastruct/CCachedFlow.h"
#include "platform/FatalError.h"
#include "platform/CMutexGuard.h"

#include <cstring>

namespace {

// kIndexShift is log2 of kIndexBlockEntries: id 70000 is entry 4464 of block 1.
const int kIndexShift = 16;
const int kIndexMask = CCachedFlow::kIndexBlockEntries - 1;
const int kMaxIds = CCachedFlow::kIndexBlocks * CCachedFlow::kIndexBlockEntries;

} // namespace

CCachedFlow::CCachedFlow(bool writeThrough, int maxObjects, int blockSize)
    : m_pReactor(nullptr), m_bWriteThrough(writeThrough), m_pUnderFlow(nullptr), m_nFirstID(0),
      m_nMaxObjects(maxObjects), m_nBlockSize(blockSize), m_cacheList(blockSize), m_nCount(0), m_nCommPhaseNo(0)
{
    Clear();
}

CCachedFlow::~CCachedFlow()
{
    // The owned underlying flow is deleted before the cache is emptied.
    m_pUnderFlow.reset();
    Clear();
}

void CCachedFlow::Clear()
{
    m_nFirstID = 0;
    m_nCount = 0;
    // Index blocks are allocated in id order, so the first null block ends the allocated ones.
    for (int i = 0; i < kIndexBlocks && m_pIndex[i] != nullptr; i++) {
        m_pIndex[i].reset();
    }
    m_cacheList.Clear();
}

int CCachedFlow::GetCount()
{
    CMutexGuard guard(&m_flowMutex);
    return m_nCount;
}

uint16_t CCachedFlow::GetCommPhaseNo()
{
    // Read on every publishing turn: without the lock that appends take.
    return __atomic_load_n(&m_nCommPhaseNo, __ATOMIC_ACQUIRE);
}

int CCachedFlow::Get(int id, void* buffer, int length)
{
    CMutexGuard guard(&m_flowMutex);
    if (id < 0 || id >= m_nCount)
        return -1;
    // A package already popped from the cache is read from the underlying flow under the same id.
    if (id < m_nFirstID)
        return m_pUnderFlow != nullptr ? m_pUnderFlow->Get(id, buffer, length) : -1;
    const TIndexEntry& entry = m_pIndex[id >> kIndexShift][id & kIndexMask];
    // An id whose package could not be loaded from the underlying flow.
    if (entry.nLength < 0)
        return -1;
    if (entry.nLength > length)
        ReportRuntimeErrorAt("Insufficient buffer length while reading CFlow", 177,
                             "..\\..\\source\\datastruct\\CachedFlow");
    if (entry.nLength > 0)
        memcpy(buffer, entry.pData, static_cast<size_t>(entry.nLength));
    return entry.nLength;
}

void CCachedFlow::SetCommPhaseNo(uint16_t phase)
{
    CMutexGuard guard(&m_flowMutex);
    // A new phase restarts numbering, so every cached package is dropped first; the atomic store
    // lets GetCommPhaseNo read the phase without the mutex.
    if (phase != m_nCommPhaseNo) {
        Clear();
        __atomic_store_n(&m_nCommPhaseNo, phase, __ATOMIC_RELEASE);
    }
    // The underlying flow is given the phase even when it is unchanged here.
    if (m_pUnderFlow != nullptr)
        m_pUnderFlow->SetCommPhaseNo(phase);
}

bool CCachedFlow::Truncate(int count)
{
    CMutexGuard guard(&m_flowMutex);
    if (m_pUnderFlow == nullptr)
        return true;
    if (!m_pUnderFlow->Truncate(count))
        return false;
    // The cache is rebuilt from the cut underlying flow; the pointer is the same, so ownership
    // does not change.
    AttachUnderFlowUnlocked(m_pUnderFlow.get());
    return true;
}

int CCachedFlow::Append(void* data, int length)
{
    // The wake-up happens under the mutex, so that UntieReactor can wait out
    // an append that still holds the reactor.
    CMutexGuard guard(&m_flowMutex);
    int id = AppendCore(data, length);
    if (id >= 0)
        WakeReactor();
    return id;
}

void CCachedFlow::SetReactor(IFlowWaker* reactor)
{
    CMutexGuard guard(&m_flowMutex);
    m_pReactor.store(reactor, std::memory_order_release);
}

void CCachedFlow::UntieReactor(IFlowWaker* reactor)
{
    CMutexGuard guard(&m_flowMutex);
    IFlowWaker* expected = reactor;
    // Clears only if the pointer still equals reactor, so a reactor set since then stays.
    m_pReactor.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// Caller must hold m_flowMutex.
int CCachedFlow::AppendUnlocked(void* data, int length)
{
    int id = AppendCore(data, length);
    if (id >= 0)
        WakeReactor();
    return id;
}

void CCachedFlow::WakeReactor()
{
    IFlowWaker* reactor = GetReactor();
    if (reactor != nullptr)
        reactor->WakeUp();
}

CCachedFlow::TIndexEntry* CCachedFlow::NewEntry(int id)
{
    std::unique_ptr<TIndexEntry[]>& block = m_pIndex[id >> kIndexShift];
    if (block == nullptr)
        block.reset(new TIndexEntry[kIndexBlockEntries]());
    return &block[id & kIndexMask];
}

int CCachedFlow::AppendCore(void* data, int length)
{
    int id = m_nCount;
    // A package must fit one block of the cache list, and a phase holds a
    // bounded number of ids.
    if (length < 0 || length > m_nBlockSize || id >= kMaxIds)
        return -1;
    // With a limit and a full cache, the oldest cached package is popped to make room. The append
    // is refused instead when the underlying flow's count is below m_nFirstID. Example: with a
    // limit of 3 and ids 0..2 cached, the fourth append pops id 0 and m_nFirstID becomes 1.
    if (m_nMaxObjects > 0 && m_nCount - m_nFirstID >= m_nMaxObjects) {
        if (m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() < m_nFirstID)
            return -1;
        PopFrontUnlocked();
    }
    void* copy = m_cacheList.Append(data, length);
    if (copy == nullptr)
        return -1;
    TIndexEntry* entry = NewEntry(id);
    entry->pData = static_cast<char*>(copy);
    entry->nLength = length;
    m_nCount++;
    // Write-through copies only when the underlying flow's count equals the new id, so both stay
    // numbered alike. While loading from that flow, its count is already higher, so nothing is
    // copied back.
    if (m_bWriteThrough && m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() == id)
        m_pUnderFlow->Append(data, length);
    return id;
}

int* CCachedFlow::GetCountPtr()
{
    CMutexGuard guard(&m_flowMutex);
    // The count pointer is the underlying flow's; null without one.
    return m_pUnderFlow != nullptr ? m_pUnderFlow->GetCountPtr() : nullptr;
}

int CCachedFlow::AttachUnderFlow(CFlow* flow)
{
    CMutexGuard guard(&m_flowMutex);
    return AttachUnderFlowUnlocked(flow);
}

int CCachedFlow::AttachUnderFlowUnlocked(CFlow* flow)
{
    if (flow != m_pUnderFlow.get()) {
        // An earlier underlying flow is left to whoever attached it.
        (void)m_pUnderFlow.release();
        m_pUnderFlow.reset(flow);
    }
    // A null flow gives phase 0.
    __atomic_store_n(&m_nCommPhaseNo, static_cast<uint16_t>(flow != nullptr ? flow->GetCommPhaseNo() : 0),
                     __ATOMIC_RELEASE);
    Clear();
    if (flow == nullptr)
        return 0;
    // Scratch buffer of one block: the longest package the cache can hold.
    std::unique_ptr<char[]> copy(new char[m_nBlockSize > 0 ? m_nBlockSize : 1]);
    char* buffer = copy.get();
    int loaded = 0;
    for (int id = 0; id < flow->GetCount() && id < kMaxIds; id++) {
        int length = flow->Get(id, buffer, m_nBlockSize);
        if (length >= 0 && length <= m_nBlockSize && AppendCore(buffer, length) >= 0) {
            loaded++;
            continue;
        }
        // A package the underlying flow cannot supply keeps its id, so the
        // cache stays numbered like the underlying flow; reading it gives -1.
        if (m_nMaxObjects > 0 && m_nCount - m_nFirstID >= m_nMaxObjects)
            PopFrontUnlocked();
        TIndexEntry* entry = NewEntry(m_nCount);
        entry->pData = nullptr;
        entry->nLength = -1;
        m_nCount++;
    }
    // One wake-up for the whole load.
    if (loaded > 0)
        WakeReactor();
    return 0;
}

void CCachedFlow::SetWipeOnRelease(bool wipe)
{
    CMutexGuard guard(&m_flowMutex);
    m_cacheList.SetWipeOnRelease(wipe);
}

bool CCachedFlow::IsWipeOnRelease()
{
    CMutexGuard guard(&m_flowMutex);
    return m_cacheList.IsWipeOnRelease();
}

bool CCachedFlow::PopFront()
{
    CMutexGuard guard(&m_flowMutex);
    return PopFrontUnlocked();
}

bool CCachedFlow::PopFrontUnlocked()
{
    if (m_nFirstID >= m_nCount)
        return false;
    // Packages enter the cache list in id order, so the head bytes belong to the oldest cached id.
    TIndexEntry& entry = m_pIndex[m_nFirstID >> kIndexShift][m_nFirstID & kIndexMask];
    if (entry.nLength > 0)
        m_cacheList.PopFront(entry.nLength);
    // Get never reaches this entry again, since its id is now below m_nFirstID.
    entry.pData = nullptr;
    m_nFirstID++;
    return true;
}
