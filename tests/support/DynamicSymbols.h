#ifndef KQ_TESTS_SUPPORT_DYNAMICSYMBOLS_H
#define KQ_TESTS_SUPPORT_DYNAMICSYMBOLS_H

// Test kit: DynamicSymbols(path), the names a shared library exports (its
// defined dynamic symbols, as nm -D --defined-only lists them).

#include <cstdio>
#include <set>
#include <string>

namespace kqtest {

inline std::set<std::string> DynamicSymbols(const char* pszLibrary)
{
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only ") + pszLibrary;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return names;
    char line[1024];
    while (fgets(line, sizeof(line), p) != nullptr) {
        char address[64], type[8], name[900];
        if (sscanf(line, "%63s %7s %899s", address, type, name) == 3)
            names.insert(name);
    }
    pclose(p);
    return names;
}

} // namespace kqtest

#endif
