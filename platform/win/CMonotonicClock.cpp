// The performance counter under CMonotonicClock: monotonic, and finer than
// the tick count's 10-16 ms.
#include "platform/CMonotonicClock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

uint32_t CMonotonicClock::NowMs()
{
    static const int64_t s_frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    int64_t ticks = static_cast<int64_t>(now.QuadPart);
    // Whole seconds and the rest apart, so the product never overflows.
    uint64_t ms = static_cast<uint64_t>(ticks / s_frequency) * 1000u +
                  static_cast<uint64_t>((ticks % s_frequency) * 1000 / s_frequency);
    return static_cast<uint32_t>(ms);
}
