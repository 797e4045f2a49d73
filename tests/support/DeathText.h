#ifndef KQ_TESTS_SUPPORT_DEATHTEXT_H
#define KQ_TESTS_SUPPORT_DEATHTEXT_H

// Test kit: helpers for death tests of fatal reports (which go to standard
// output).
//   StdoutToStderr()  - call first inside EXPECT_EXIT: what the code prints
//                       to standard output then reaches the matcher.
//   ExactText(text)   - a regular expression that matches exactly text.
//   LiteralText(text) - a regular expression that matches text anywhere.

#include <cstdio>
#include <string>
#include <unistd.h>

namespace kqtest {

inline void StdoutToStderr()
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

inline std::string LiteralText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

inline std::string ExactText(const std::string& text)
{
    return "^" + LiteralText(text) + "$";
}

} // namespace kqtest

#endif
