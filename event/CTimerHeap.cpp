#include "event/CTimerHeap.h"

#include "event/CEventHandler.h"

#include <cstddef>

namespace {
// One day in milliseconds: past this distance from the base, the expiry
// times are rebased so that they stay far from the 32-bit wrap.
const uint32_t kRebaseInterval = 86400000u;
} // namespace

CTimerHeap::CTimerHeap(uint32_t clock) : m_nBase(clock), m_nOffset(0)
{
}

void CTimerHeap::SiftUp(size_t hole, const CTimerHeapNode& node)
{
    // Up while strictly earlier than the parent: equal expiries stay below.
    while (hole > 0) {
        size_t parent = (hole - 1) / 2;
        if (!(node.nExpire < m_heap[parent].nExpire))
            break;
        m_heap[hole] = m_heap[parent];
        hole = parent;
    }
    m_heap[hole] = node;
}

void CTimerHeap::PushNode(const CTimerHeapNode& node)
{
    m_heap.push_back(node);
    SiftUp(m_heap.size() - 1, node);
}

CTimerHeapNode CTimerHeap::PopTop()
{
    CTimerHeapNode top = m_heap.front();
    CTimerHeapNode last = m_heap.back();
    m_heap.pop_back();
    size_t size = m_heap.size();
    if (size == 0)
        return top;
    // Walk the hole from the root to the bottom, always into the child that
    // falls due first (the right one when both fall due together)...
    size_t hole = 0;
    for (;;) {
        size_t right = 2 * hole + 2;
        size_t left = right - 1;
        size_t child;
        if (right < size)
            child = (m_heap[left].nExpire < m_heap[right].nExpire) ? left : right;
        else if (left < size)
            child = left;
        else
            break;
        m_heap[hole] = m_heap[child];
        hole = child;
    }
    // ...then move the former last node up from there.
    SiftUp(hole, last);
    return top;
}

void CTimerHeap::RegisterTimer(CEventHandler* handler, int timerId, int elapse)
{
    CTimerHeapNode node;
    node.pHandler = handler;
    node.nTimerID = timerId;
    node.nElapse = elapse;
    node.nExpire = m_nOffset + static_cast<uint32_t>(elapse);
    PushNode(node);
}

void CTimerHeap::RemoveTimer(CEventHandler* handler, int timerId)
{
    // Marked nodes stay where they are and are dropped when they fall due.
    for (size_t i = 0; i < m_heap.size(); i++) {
        CTimerHeapNode& node = m_heap[i];
        if (node.pHandler == handler && (timerId == 0 || node.nTimerID == timerId))
            node.pHandler = nullptr;
    }
}

bool CTimerHeap::HasExpired(uint32_t now)
{
    (void)now;
    return !m_heap.empty() && m_heap.front().nExpire <= m_nOffset;
}

void CTimerHeap::Rebase(uint32_t now)
{
    m_nOffset = now - m_nBase;
    if (m_nOffset <= kRebaseInterval)
        return;
    std::vector<CTimerHeapNode> nodes;
    nodes.reserve(m_heap.size());
    while (!m_heap.empty())
        nodes.push_back(PopTop());
    for (size_t i = 0; i < nodes.size(); i++) {
        CTimerHeapNode& node = nodes[i];
        node.nExpire = (node.nExpire > m_nOffset) ? node.nExpire - m_nOffset : 0;
        PushNode(node);
    }
    m_nBase += m_nOffset;
    m_nOffset = 0;
}

void CTimerHeap::Expire(uint32_t now)
{
    Rebase(now);
    // Each node is looked at most once per call, so a 0 ms timer re-armed
    // here cannot keep the loop going.
    size_t count = m_heap.size();
    while (count > 0 && !m_heap.empty()) {
        count--;
        if (m_heap.front().nExpire > m_nOffset)
            break;
        CTimerHeapNode node = PopTop();
        if (node.pHandler == nullptr)
            continue;
        // Re-armed before the call, so OnTimer may kill or replace it.
        node.nExpire = m_nOffset + static_cast<uint32_t>(node.nElapse);
        PushNode(node);
        node.pHandler->OnTimer(node.nTimerID);
    }
}
