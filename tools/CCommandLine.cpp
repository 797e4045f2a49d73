#include "tools/CCommandLine.h"

#include <cerrno>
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
    char* end = nullptr;
    errno = 0;
    *value = strtoll(text, &end, base);
    return end != text && *end == '\0' && errno == 0 && *value >= low && *value <= high;
}
