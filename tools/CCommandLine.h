#ifndef KQ_TOOLS_CCOMMANDLINE_H
#define KQ_TOOLS_CCOMMANDLINE_H

// What the front programs (testfront, simfront, mdfront) share of reading
// their options: a bad one is refused in two lines on standard error, the
// reason and where the usage is (the usage itself would scroll the reason
// away), with exit status 2; a number is read whole, within its range.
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

    // A number in base 10 (or 16, "0x" before it or not) that is the whole
    // text, within [low, high]. Nothing wraps: -1 stays -1 (refused by a
    // range from 0, not taken as 4294967295), and a number beyond what a
    // long long holds is refused.
    static bool ReadNumber(const char* text, long long low, long long high, long long* value, int base = 10);

private:
    const char* m_pszProgram;
};

#endif
