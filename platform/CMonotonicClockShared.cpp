// The parts of CMonotonicClock that are the same on every system.
#include "platform/CMonotonicClock.h"

#include <ctime>

int64_t CMonotonicClock::WallSeconds()
{
    return static_cast<int64_t>(time(nullptr));
}

CMonotonicClock* CMonotonicClock::Default()
{
    static CMonotonicClock s_clock;
    return &s_clock;
}
