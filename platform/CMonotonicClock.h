#ifndef KQ_PLATFORM_CMONOTONICCLOCK_H
#define KQ_PLATFORM_CMONOTONICCLOCK_H

#include <cstdint>

// Millisecond clock of the dispatchers. It counts CLOCK_MONOTONIC in
// wrapping 32-bit milliseconds, so a change of the wall clock fires no timer.
// Tests derive from it to drive time by hand.
// Thread: any thread; NowMs reads the system clock and keeps no state.
class CMonotonicClock
{
public:
    virtual ~CMonotonicClock() {}
    // Current time in milliseconds, wrapping at 2^32.
    virtual uint32_t NowMs();
    // Seconds since 1970 from the wall clock (session ids and the like).
    static int64_t WallSeconds();
    // The process-wide clock used when a dispatcher is given none.
    static CMonotonicClock* Default();
};

#endif
