#ifndef KQ_SIMFRONT_LOCALTIME_H
#define KQ_SIMFRONT_LOCALTIME_H

// Local time as the simulated fronts write it, and the trading day of their
// command lines: eight digits, today's local date by default.

#include <ctime>
#include <string>

namespace simfront {
// The local time t, through strftime's format (at most 31 characters).
inline std::string LocalTime(const char* format, time_t t)
{
    struct tm tmv;
#ifdef _WIN32
    localtime_s(&tmv, &t);
#else
    localtime_r(&t, &tmv);
#endif
    char buf[32];
    if (strftime(buf, sizeof(buf), format, &tmv) == 0)
        buf[0] = '\0';
    return buf;
}

// The local time now, as above.
inline std::string LocalTime(const char* format)
{
    return LocalTime(format, time(nullptr));
}

inline std::string Today()
{
    return LocalTime("%Y%m%d");
}

inline bool IsTradingDayText(const std::string& s)
{
    if (s.size() != 8)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}
} // namespace simfront

#endif
