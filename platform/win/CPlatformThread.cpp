// Windows threads under CPlatformThread.
#include "platform/CPlatformThread.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>

namespace {

struct TStart
{
    CPlatformThread::StartRoutine routine;
    void* arg;
};

unsigned __stdcall ThreadEntry(void* param)
{
    TStart start = *static_cast<TStart*>(param);
    delete static_cast<TStart*>(param);
    start.routine(start.arg);
    return 0;
}

} // namespace

bool CPlatformThread::Start(StartRoutine routine, void* arg, THandle* handle)
{
    // _beginthreadex rather than CreateThread: the C runtime's per-thread
    // state is set up and freed with the thread.
    TStart* start = new TStart{routine, arg};
    uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadEntry, start, 0, nullptr);
    if (thread == 0) {
        delete start;
        return false;
    }
    *handle = static_cast<THandle>(thread);
    return true;
}

bool CPlatformThread::Join(THandle handle)
{
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    bool ended = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

void CPlatformThread::Detach(THandle handle)
{
    // The thread runs on; only the handle to it goes.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void CPlatformThread::SleepMs(int ms)
{
    Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms));
}
