#ifndef KQ_TESTS_SUPPORT_STREAMTEXT_H
#define KQ_TESTS_SUPPORT_STREAMTEXT_H

// Test kit: everything written so far to a stream (a temporary file that
// a program under test logs to, support/UnnamedTempFile.h), read from its
// start.

#include <cstdio>
#include <string>

namespace kqtest {

inline std::string StreamText(FILE* stream)
{
    std::string text;
    if (stream == nullptr)
        return text;
    fflush(stream);
    rewind(stream);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), stream)) > 0)
        text.append(buf, n);
    return text;
}

} // namespace kqtest

#endif
