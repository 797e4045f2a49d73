#ifndef KQ_DATASTRUCT_CCACHEDFLOW_H
#define KQ_DATASTRUCT_CCACHEDFLOW_H

#include "datastruct/CFlow.h"
#include "datastruct/CCacheList.h"
#include "datastruct/IFlowWaker.h"
#include "platform/CMutex.h"

#include <atomic>
#include <memory>

// In-memory flow: packages in a cache list, a two-level index by id,
// optionally backed by an owned underlying flow.
// Thread: any thread; every access under the flow's mutex (the phase is also read without it,
// atomically), the reactor pointer atomic.
class CCachedFlow : public CFlow
{
public:
    // blockSize: block size of the cache list and largest package length.
    // maxObjects: most packages kept in the cache; 0 or less: no limit.
    CCachedFlow(bool writeThrough, int maxObjects, int blockSize);
    ~CCachedFlow() override;

    int GetCount() override;
    uint16_t GetCommPhaseNo() override;
    // -1 for an id outside 0 .. count - 1 or no longer cached and not in the
    // underlying flow; a buffer shorter than the package is fatal.
    int Get(int id, void* buffer, int length) override;
    void SetCommPhaseNo(uint16_t phase) override;
    bool Truncate(int count) override;
    // The new id, or -1 for a package longer than the block size, a negative
    // length, a phase that has used all kIndexBlocks * kIndexBlockEntries ids,
    // or a full cache whose oldest package the underlying flow lacks.
    int Append(void* data, int length) override;
    int* GetCountPtr() override;
    // Takes ownership of flow (an earlier underlying flow is left to its
    // owner), adopts its phase and loads its packages; an id it cannot supply
    // keeps its number and reads as -1.
    virtual int AttachUnderFlow(CFlow* flow);
    virtual int AttachUnderFlowUnlocked(CFlow* flow);
    virtual int AppendUnlocked(void* data, int length);

    bool PopFront();
    bool PopFrontUnlocked();
    // Packages are wiped from memory when released (read and popped,
    // cleared, or freed with the flow): for flows of requests that carry
    // passwords. Set before the first append.
    void SetWipeOnRelease(bool wipe);
    // Whether the flow holds packages that must not stay in memory: those
    // who copy its packages wipe their copies too.
    bool IsWipeOnRelease();
    // The reactor that publishes this flow; woken on every append (under
    // the flow's mutex). It may be set on the reactor's thread while another
    // thread appends.
    void SetReactor(IFlowWaker* reactor);
    IFlowWaker* GetReactor() const { return m_pReactor.load(std::memory_order_acquire); }
    // Forgets the reactor if it is this one; once this returns no append
    // touches it any more, so the reactor may then be destroyed.
    void UntieReactor(IFlowWaker* reactor);

    static const int kIndexBlocks = 4096;
    static const int kIndexBlockEntries = 65536;

protected:
    void Clear();

    struct TIndexEntry
    {
        char* pData;
        int nLength; // -1: an id the underlying flow could not supply
    };

    // Append without the mutex and without waking the reactor.
    int AppendCore(void* data, int length);
    TIndexEntry* NewEntry(int id);
    void WakeReactor();

    std::atomic<IFlowWaker*> m_pReactor; // borrowed: the publishing reactor
    CMutex m_flowMutex;
    bool m_bWriteThrough;
    std::unique_ptr<CFlow> m_pUnderFlow;
    int m_nFirstID;
    int m_nMaxObjects;
    int m_nBlockSize;
    CCacheList m_cacheList;
    int m_nCount;
    // Blocks of kIndexBlockEntries entries, allocated as ids reach them.
    std::unique_ptr<TIndexEntry[]> m_pIndex[kIndexBlocks];
    uint16_t m_nCommPhaseNo; // written under the mutex, read without it (atomic)
};

#endif
