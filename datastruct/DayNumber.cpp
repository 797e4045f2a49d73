/*
 * Converts YYYYMMDD text to a day number counted from 1980-01-01 by summing whole years and
 * months, and walks the same sums back to turn a number into text.
 */
#include "datastruct/DayNumber.h"

#include <cstdio>

namespace {

const int kFirstYear = 1980;

int DaysInYear(int year)
{
    return IsLeapYear(year) ? 366 : 365;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

int Digits(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; i++)
        value = value * 10 + (text[i] - '0');
    return value;
}

} // namespace

bool IsLeapYear(int year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int DateToDayNumber(const char* date)
{
    if (date == nullptr)
        return 0;
    for (int i = 0; i < 8; i++)
        if (date[i] < '0' || date[i] > '9')
            return 0;
    if (date[8] != '\0')
        return 0;
    int year = Digits(date, 4);
    int month = Digits(date + 4, 2);
    int day = Digits(date + 6, 2);
    // Example: "19800301" counts January's 31 days and leap February's 29, then adds day 1, giving
    // 61.
    if (year < kFirstYear || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return 0;
    int n = 0;
    for (int y = kFirstYear; y < year; y++)
        n += DaysInYear(y);
    for (int m = 1; m < month; m++)
        n += DaysInMonth(year, m);
    return n + day;
}

const char* DayNumberToDate(int n)
{
    // Static buffer: each call overwrites the text the previous call returned.
    static char s_date[32];
    // Day 0 is the day before 1980-01-01, written "19800100" (a trading day
    // not yet known); only negative numbers have no text.
    if (n < 0) {
        s_date[0] = '\0';
        return s_date;
    }
    int year = kFirstYear;
    while (n > DaysInYear(year)) {
        n -= DaysInYear(year);
        year++;
    }
    int month = 1;
    // Strictly greater keeps a month's last day in that month: for 61 this leaves 30 after January
    // and 1 after leap February, giving "19800301".
    while (n > DaysInMonth(year, month)) {
        n -= DaysInMonth(year, month);
        month++;
    }
    snprintf(s_date, sizeof(s_date), "%04d%02d%02d", year, month, n);
    return s_date;
}
