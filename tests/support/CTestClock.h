#ifndef KQ_SUPPORT_CTESTCLOCK_H
#define KQ_SUPPORT_CTESTCLOCK_H

// A dispatcher clock that runs with the monotonic clock plus an offset that
// a test moves forward, so that second-based time-outs (heartbeats) pass at
// once. Safe to read from any thread.

#include "platform/CMonotonicClock.h"

#include <atomic>
#include <cstdint>

class CTestClock : public CMonotonicClock
{
public:
    CTestClock() : m_nOffsetMs(0) {}
    uint32_t NowMs() override
    {
        return CMonotonicClock::NowMs() + m_nOffsetMs.load();
    }
    void Advance(uint32_t ms) { m_nOffsetMs += ms; }

private:
    std::atomic<uint32_t> m_nOffsetMs;
};

#endif
