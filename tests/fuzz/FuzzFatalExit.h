#ifndef KQ_TESTS_FUZZ_FUZZFATALEXIT_H
#define KQ_TESTS_FUZZ_FUZZFATALEXIT_H

// For a fuzz target whose code may end the process with the fatal report,
// which ends it through _exit: while a call runs under FuzzCatchFatalExit,
// the target's own _exit (defined here: include this header in the
// target's one source) takes the end back. Any other caller of _exit ends
// the process.
//   int status = 0;
//   if (!FuzzCatchFatalExit([&] { new (storage) CServiceName(text); }, &status))
//       ... the call ended the process with status; what it left half made
//       is the caller's to take apart ...

#include <csetjmp>
#include <sys/syscall.h>
#include <unistd.h>

namespace kqfuzz {
inline jmp_buf g_fatalExit;
inline volatile bool g_bCatching = false;
inline volatile int g_nFatalStatus = 0;
} // namespace kqfuzz

extern "C" void _exit(int status)
{
    if (kqfuzz::g_bCatching) {
        kqfuzz::g_bCatching = false;
        kqfuzz::g_nFatalStatus = status;
        longjmp(kqfuzz::g_fatalExit, 1);
    }
    syscall(SYS_exit_group, status);
    for (;;) {
    }
}

// Runs the call: true when it returned, false when it ended the process
// (its exit status in *status).
template <typename F>
bool FuzzCatchFatalExit(F call, int* status)
{
    if (setjmp(kqfuzz::g_fatalExit) != 0) {
        *status = kqfuzz::g_nFatalStatus;
        return false;
    }
    kqfuzz::g_bCatching = true;
    call();
    kqfuzz::g_bCatching = false;
    return true;
}

#endif
