#ifndef KQ_TESTS_SUPPORT_TESTCLOCK_H
#define KQ_TESTS_SUPPORT_TESTCLOCK_H

// Test kit: millisecond clocks to hand to a dispatcher.
//   ManualClock  - stands still until the test sets or advances it; counts
//                  its readings (a test can wait until the loop has read it).
//   RunningClock - the monotonic clock plus an offset the test advances, so
//                  second-long time-outs (heartbeats) pass at once while
//                  everything else runs in real time. Hold() stops it where
//                  it is (no timer of a loop reading it comes due, however
//                  long the test waits) and Resume() lets it run on from
//                  there; call both from the test's thread.
// Both are safe to read from any thread.

#include "platform/CMonotonicClock.h"

#include <atomic>
#include <cstdint>

namespace kqtest {

class ManualClock : public CMonotonicClock
{
public:
    explicit ManualClock(uint32_t start = 1000000) : m_now(start), m_reads(0) {}
    uint32_t NowMs() override
    {
        m_reads.fetch_add(1);
        return m_now.load();
    }
    void Set(uint32_t now) { m_now.store(now); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }
    uint64_t Reads() const { return m_reads.load(); }

private:
    std::atomic<uint32_t> m_now;
    std::atomic<uint64_t> m_reads;
};

class RunningClock : public CMonotonicClock
{
public:
    RunningClock() : m_offset(0), m_heldAt(0), m_bHeld(false) {}
    uint32_t NowMs() override
    {
        if (m_bHeld.load())
            return m_heldAt.load();
        return CMonotonicClock::NowMs() + m_offset.load();
    }
    void Advance(uint32_t ms)
    {
        m_offset.fetch_add(ms);
        m_heldAt.fetch_add(ms);
    }
    void Hold()
    {
        if (m_bHeld.load())
            return;
        m_heldAt.store(NowMs());
        m_bHeld.store(true);
    }
    void Resume()
    {
        if (!m_bHeld.load())
            return;
        m_offset.store(m_heldAt.load() - CMonotonicClock::NowMs());
        m_bHeld.store(false);
    }

private:
    std::atomic<uint32_t> m_offset;
    std::atomic<uint32_t> m_heldAt;
    std::atomic<bool> m_bHeld;
};

} // namespace kqtest

#endif
