/*
 * Checks conversion between YYYYMMDD text and day numbers, where 19800101 is day 1.
 * DayNumberToDate returns the text as a C string. DateToDayNumber returns 0 for any text it
 * refuses, including null. The leap-year rule is checked directly as well.
 */
#include "datastruct/DayNumber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DayNumberTest, KnownDays)
{
    struct TCase
    {
        const char* date;
        int day;
    };
    // 1980 is a leap year, so its last day is 366. 2000 is a leap year too, so 20000229 exists and
    // 20000301 follows it.
    const TCase cases[] = {
        {"19800101", 1},    {"19801231", 366},   {"19810101", 367},   {"20000229", 7365},
        {"20000301", 7366}, {"20240910", 16325}, {"20240229", 16131}, {"21000301", 43890},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DateToDayNumber(c.date), c.day) << c.date;
        EXPECT_EQ(std::string(DayNumberToDate(c.day)), c.date) << c.day;
    }
}

TEST(DayNumberTest, RoundTripOverManyYears)
{
    // Every 7th day up to 59999 must give 8 characters and convert back to the same number.
    for (int n = 1; n < 60000; n += 7) {
        std::string date = DayNumberToDate(n);
        ASSERT_EQ(date.size(), 8u);
        ASSERT_EQ(DateToDayNumber(date.c_str()), n) << date;
    }
}

TEST(DayNumberTest, InvalidDatesAreRefused)
{
    // These are refused: wrong lengths, separators, letters, month 13 or 0, day 0, 31 September,
    // 29 February in 2023 and 1900, dates before 1980, and a leading space.
    const char* invalid[] = {"",         "2024091",  "202409100", "2024-9-10", "2024091a", "20241310", "20240010",
                             "20240900", "20240931", "20230229",  "19000229",  "19791231", "00000101", " 2024091"};
    for (const char* date : invalid)
        EXPECT_EQ(DateToDayNumber(date), 0) << date;
    EXPECT_EQ(DateToDayNumber(nullptr), 0);
}

TEST(DayNumberTest, DayZeroIsTheDayBeforeTheFirst)
{
    // A new API object's trading day: day 0.
    EXPECT_STREQ(DayNumberToDate(0), "19800100");
    EXPECT_STREQ(DayNumberToDate(1), "19800101");
    // Day 0 is no date that a text gives back.
    EXPECT_EQ(DateToDayNumber("19800100"), 0);
}

TEST(DayNumberTest, NegativeDayGivesEmptyText)
{
    // Negative numbers give an empty string rather than a date.
    EXPECT_STREQ(DayNumberToDate(-1), "");
    EXPECT_STREQ(DayNumberToDate(-3), "");
}

TEST(DayNumberTest, LeapYears)
{
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    // 1900 is divisible by 100 but not by 400, so it is not a leap year.
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
}

} // namespace
