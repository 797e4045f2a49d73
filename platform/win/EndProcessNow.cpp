#include "platform/FatalError.h"

#include <windows.h>

void EndProcessNow(int code)
{
    // Not ExitProcess (which the runtime's _exit calls): it takes the loader
    // lock and runs every DLL's detach code after the other threads are
    // gone, and waits for ever on a lock one of them held (the loader lock
    // itself while a thread was starting or ending). TerminateProcess ends
    // the process as it is, as _exit does on POSIX.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;)
        Sleep(INFINITE); // (the call returns only once the process is ending)
}
