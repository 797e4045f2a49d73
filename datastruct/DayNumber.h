#ifndef KQ_DATASTRUCT_DAYNUMBER_H
#define KQ_DATASTRUCT_DAYNUMBER_H

// Day numbers: 1980-01-01 is day 1.

// Day number of an eight-digit YYYYMMDD text; 0 when the text is not a
// valid date (not eight digits, month outside 1-12, day outside the month,
// year before 1980).
int DateToDayNumber(const char* date);
// YYYYMMDD text of day n (n >= 0; day 0 is "19800100"), in a buffer shared
// by all calls (not safe for concurrent callers); an empty text for n < 0.
const char* DayNumberToDate(int n);
bool IsLeapYear(int year);

#endif
