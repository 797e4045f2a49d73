#ifndef KQ_TESTS_SUPPORT_REPEATEDTEXT_H
#define KQ_TESTS_SUPPORT_REPEATEDTEXT_H

// Test kit: a text written times times over (a letter of several bytes, for
// the length limits of paths).

#include <cstddef>
#include <string>

namespace kqtest {

inline std::string RepeatedText(const std::string& text, size_t times)
{
    std::string repeated;
    repeated.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

} // namespace kqtest

#endif
