#ifndef KQ_TESTS_SUPPORT_SCOPEDENVIRONMENTVARIABLE_H
#define KQ_TESTS_SUPPORT_SCOPEDENVIRONMENTVARIABLE_H

// One variable of the test's environment set (or removed) for a scope, as
// a process the test starts anew would see it (a death test's child run in
// the threadsafe style, a program the test starts), and given back its
// value when the scope ends. POSIX only. Changed while no other thread of
// the test reads the environment.

#include <cstdlib>
#include <string>

namespace kqtest {

class CScopedEnvironmentVariable
{
public:
    // value nullptr: the variable is removed for the scope.
    CScopedEnvironmentVariable(const char* name, const char* value) : m_name(name)
    {
        const char* before = getenv(name);
        m_had = before != nullptr;
        if (m_had)
            m_before = before;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CScopedEnvironmentVariable()
    {
        if (m_had)
            setenv(m_name.c_str(), m_before.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    CScopedEnvironmentVariable(const CScopedEnvironmentVariable&) = delete;
    CScopedEnvironmentVariable& operator=(const CScopedEnvironmentVariable&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_before;
};

} // namespace kqtest

#endif
