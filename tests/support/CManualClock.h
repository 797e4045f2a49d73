#ifndef KQ_SUPPORT_CMANUALCLOCK_H
#define KQ_SUPPORT_CMANUALCLOCK_H

// A millisecond clock that stands still until a test sets or moves it, for
// logic that counts seconds (throttles, windows). Safe to read from any thread.

#include "platform/CMonotonicClock.h"

#include <atomic>
#include <cstdint>

class CManualClock : public CMonotonicClock
{
public:
    explicit CManualClock(uint32_t startMs = 1000000) : m_nNowMs(startMs) {}
    uint32_t NowMs() override { return m_nNowMs.load(); }
    void Set(uint32_t ms) { m_nNowMs = ms; }
    void Advance(uint32_t ms) { m_nNowMs += ms; }

private:
    std::atomic<uint32_t> m_nNowMs;
};

#endif
