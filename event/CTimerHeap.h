#ifndef KQ_EVENT_CTIMERHEAP_H
#define KQ_EVENT_CTIMERHEAP_H

#include "event/CTimerQueue.h"

#include <vector>
#include <cstddef>
#include <cstdint>

// One timer; a null handler marks a removed timer.
struct CTimerHeapNode
{
    CEventHandler* pHandler;
    int nTimerID;
    int nElapse;
    uint32_t nExpire;
};

// Orders nodes so that the top of the heap falls due first.
// Thread: any thread; it holds no state.
struct CCompareTimerHeapNode
{
    bool operator()(const CTimerHeapNode& a, const CTimerHeapNode& b) const { return a.nExpire > b.nExpire; }
};

// Binary heap of timers counted in milliseconds from a base clock value.
// Thread: its dispatcher's loop thread only.
class CTimerHeap : public CTimerQueue
{
public:
    explicit CTimerHeap(uint32_t clock);
    ~CTimerHeap() override {}

    void RegisterTimer(CEventHandler* handler, int timerId, int elapse) override;
    void RemoveTimer(CEventHandler* handler, int timerId) override;
    void Expire(uint32_t now) override;
    bool HasExpired(uint32_t now) override;
    // Moves the base forward when more than a day has passed since it.
    void Rebase(uint32_t now);

    uint32_t GetBase() const { return m_nBase; }
    uint32_t GetOffset() const { return m_nOffset; }
    int GetSize() const { return static_cast<int>(m_heap.size()); }
    // Read-only view of the heap array (tests check its order).
    const std::vector<CTimerHeapNode>& GetNodes() const { return m_heap; }

private:
    void PushNode(const CTimerHeapNode& node);
    void SiftUp(size_t hole, const CTimerHeapNode& node);
    CTimerHeapNode PopTop();

    std::vector<CTimerHeapNode> m_heap;
    uint32_t m_nBase;
    uint32_t m_nOffset;
};

#endif
