/*
 * Reads a front program's options strictly: Refuse reports a refused option on standard error with
 * exit status 2, and the readers check the text's form by hand before handing it to strtoll or
 * strtod.
 */
#include "tools/CCommandLine.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

CCommandLine::CCommandLine(const char* pszProgram) : m_pszProgram(pszProgram)
{
}

int CCommandLine::Refuse(const std::string& problem) const
{
    fprintf(stderr, "%s: %s\n%s: run %s --help for the usage\n", m_pszProgram, problem.c_str(), m_pszProgram,
            m_pszProgram);
    return 2;
}

bool CCommandLine::ReadNumber(const char* text, long long low, long long high, long long* value, int base)
{
    // strtoll would also take leading spaces and a '+'.
    const char* digits = text[0] == '-' && low < 0 ? text + 1 : text;
    const unsigned char first = static_cast<unsigned char>(digits[0]);
    // This refuses what strtoll would take, such as " 5" or "+5"; "0x1f" still passes in base 16,
    // since its first character is a hexadecimal digit.
    if (base == 16 ? !isxdigit(first) : !isdigit(first))
        return false;
    char* end = nullptr;
    // Cleared so that ERANGE afterwards means only this call overflowed.
    errno = 0;
    *value = strtoll(text, &end, base);
    return end != text && *end == '\0' && errno == 0 && *value >= low && *value <= high;
}

bool CCommandLine::ReadDecimal(const char* text, double* value)
{
    // strtod would also take spaces, signs, exponents, hexadecimal forms,
    // infinities and NaNs.
    const char* p = text;
    while (isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (p == text)
        return false;
    if (*p == '.') {
        const char* fraction = ++p;
        while (isdigit(static_cast<unsigned char>(*p)))
            ++p;
        // A point with no digits after it, as in "2.", is refused.
        if (p == fraction)
            return false;
    }
    if (*p != '\0')
        return false;
    *value = strtod(text, nullptr);
    // Enough digits overflow strtod to infinity, which is refused here.
    return std::isfinite(*value);
}
