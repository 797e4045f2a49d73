#ifndef KQ_SIMFRONT_LOCALTIME_H
#define KQ_SIMFRONT_LOCALTIME_H

// Local time as the simulated fronts write it, and the trading day of their
// command lines: eight digits naming a day of the calendar, today's local
// date by default.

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

// Eight digits that name a day of the calendar (YYYYMMDD).
inline bool IsTradingDayText(const std::string& s)
{
    if (s.size() != 8)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    const int year = std::stoi(s.substr(0, 4));
    const int month = std::stoi(s.substr(4, 2));
    const int day = std::stoi(s.substr(6, 2));
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return year > 0 && month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}
} // namespace simfront

#endif
