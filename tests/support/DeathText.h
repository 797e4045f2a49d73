#ifndef KQ_TESTS_SUPPORT_DEATHTEXT_H
#define KQ_TESTS_SUPPORT_DEATHTEXT_H

// Test kit: helpers for death tests of fatal reports (which go to standard
// output).
//   StdoutToStderr()  - call first inside EXPECT_EXIT: what the code prints
//                       to standard output then reaches the matcher.
//   ExactText(text)   - a regular expression that matches exactly text.
//   LiteralText(text) - a regular expression that matches text anywhere.
//   KQ_FAST_DEATH_TESTS_WHILE_ALONE()
//                     - for a death test whose checks after the child need
//                       the child to share the test's state (a directory it
//                       made, a file the child must not touch): the "fast"
//                       style, which forks the test as it stands. A fork
//                       is safe only while no other thread runs (the child
//                       could inherit a lock another thread holds and wait
//                       on it for ever), so the test is skipped when one
//                       does (in a process that ran other tests before;
//                       ctest runs each test in a process of its own).
//                       Every other death test keeps the "threadsafe"
//                       style the test main sets.

#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#ifdef __linux__
#include <dirent.h>
#endif

namespace kqtest {

inline void StdoutToStderr()
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The threads of this process; -1 where the system does not tell.
inline int ThreadCount()
{
#ifdef __linux__
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
#else
    return -1;
#endif
}

#define KQ_FAST_DEATH_TESTS_WHILE_ALONE()                                                            \
    do {                                                                                             \
        const int kqThreads = ::kqtest::ThreadCount();                                               \
        if (kqThreads != 1 && kqThreads != -1)                                                       \
            GTEST_SKIP() << kqThreads << " threads run (a test before this one in the process left " \
                         << "one, or the sanitizer's own): a forked child could wait for ever on a " \
                         << "lock one of them holds; run alone, as ctest does";                      \
        GTEST_FLAG_SET(death_test_style, "fast");                                                    \
    } while (0)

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
