#ifndef KQ_TESTS_SUPPORT_UNDERWINE_H
#define KQ_TESTS_SUPPORT_UNDERWINE_H

#ifdef _WIN32
#include <windows.h>
#endif

namespace kqtest {

// Whether this Windows program runs under Wine (Wine's system libraries
// name themselves); false on every other system.
inline bool UnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace kqtest

// A death test whose process ends itself from a callback thread while the
// library's other threads run: Wine 8 can deadlock in its own termination
// there (a thread left waiting on one of Wine's locks in its signal
// handler), so the child never ends. Such a test skips under Wine; it runs
// on Linux and on Windows itself.
#define KQ_SKIP_FATAL_FROM_A_THREAD_UNDER_WINE()                                                                  \
    do {                                                                                                           \
        if (kqtest::UnderWine())                                                                                   \
            GTEST_SKIP() << "Wine can deadlock ending a process from one thread while others run";                 \
    } while (0)

#endif
