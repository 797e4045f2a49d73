#ifndef KQ_SIMFRONT_TRADINGDAYTEXT_H
#define KQ_SIMFRONT_TRADINGDAYTEXT_H

// The trading day of the simulated fronts' command lines: eight digits,
// today's local date by default.

#include <ctime>
#include <string>

namespace simfront
{
inline bool IsTradingDayText(const std::string& s)
{
    if (s.size() != 8)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

inline std::string Today()
{
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[16];
    strftime(buf, sizeof(buf), "%Y%m%d", &tmv);
    return buf;
}
} // namespace simfront

#endif
