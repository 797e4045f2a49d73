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

// The stack reserve the program's header names for new threads (what a
// thread started with size 0 gets), or 0 when it cannot be read.
size_t ProgramStackReserve()
{
    const BYTE* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    if (base == nullptr)
        return 0;
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return 0;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return 0;
    return static_cast<size_t>(nt->OptionalHeader.SizeOfStackReserve);
}

// Kept above the lowest address of a thread's stack reservation: the page
// never committed at its bottom, the guard page and the room the system
// keeps for handling a stack overflow.
const size_t kStackEndReserve = 64 * 1024;

} // namespace

size_t CPlatformThread::StackSize()
{
    const size_t reserve = ProgramStackReserve();
    return reserve > kMinStackSize ? reserve : kMinStackSize;
}

uintptr_t CPlatformThread::StackLow()
{
    // The reservation that holds this frame is the calling thread's stack.
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(&info, &info, sizeof(info)) != sizeof(info) || info.AllocationBase == nullptr)
        return 0;
    return reinterpret_cast<uintptr_t>(info.AllocationBase) + kStackEndReserve;
}

bool CPlatformThread::Start(StartRoutine routine, void* arg, THandle* handle)
{
    // _beginthreadex rather than CreateThread: the C runtime's per-thread
    // state is set up and freed with the thread.
    // The size is a reservation (committed page by page as the stack
    // grows), as the program's own default is.
    TStart* start = new TStart{routine, arg};
    const unsigned size = static_cast<unsigned>(StackSize());
    uintptr_t thread = _beginthreadex(nullptr, size, &ThreadEntry, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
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
