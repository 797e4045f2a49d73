#ifndef KQ_TOOLS_CCOMMANDLINE_H
#define KQ_TOOLS_CCOMMANDLINE_H

// What the front programs (testfront, simfront, mdfront) share of reading
// their options: a bad one is refused in two lines on standard error, the
// reason (which names the option and what it takes) and where the usage is
// (the usage itself would scroll the reason away), with exit status 2; a
// number is read whole, in the one form the usage shows, within its range.
//
// Thread: the program's main thread only.

#include <string>

class CCommandLine
{
public:
    // The program's name, as its lines begin with it.
    explicit CCommandLine(const char* pszProgram);

    // Says why an option is refused, then where the usage is; returns the
    // exit status of a bad option (2).
    int Refuse(const std::string& problem) const;

    // A whole number within [low, high], its digits the whole text: base 10,
    // or 16 ("0x" before the digits or not). No space, no '+', and a '-'
    // only where the range takes numbers below 0 ("-0" for a port is
    // refused). Nothing wraps: a number beyond what a long long holds is
    // refused.
    static bool ReadNumber(const char* text, long long low, long long high, long long* value, int base = 10);
    // A decimal number 0 or more, digits with a fraction or not ("2",
    // "0.5"), that is the whole text: no sign, space, exponent, hexadecimal
    // form, infinity or NaN.
    static bool ReadDecimal(const char* text, double* value);

private:
    const char* m_pszProgram;
};

#endif
