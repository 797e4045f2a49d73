#ifndef KQ_PLATFORM_CPLATFORMTHREAD_H
#define KQ_PLATFORM_CPLATFORMTHREAD_H

#include <cstddef>
#include <cstdint>

// Thin layer over the system's threads (POSIX threads on Linux, Windows
// threads elsewhere): start, join, detach, identify.
// Thread: Start, Join and Detach on the owning thread; the id calls,
// StackSize and StackLow on any thread (StackLow answers for the calling
// thread's own stack).
class CPlatformThread
{
public:
    typedef void* (*StartRoutine)(void* arg);
    // A started thread: a pthread_t, or a Windows thread HANDLE.
    typedef uintptr_t THandle;

    // The least stack a started thread gets: room for the deepest path of
    // the library's threads (a password answer decoded and handled, then
    // the stack wiped below it) with a wide margin, whatever the process's
    // default for new threads.
    static constexpr size_t kMinStackSize = 256 * 1024;
    // The stack size Start gives a thread: the process's default for new
    // threads, or kMinStackSize when that is smaller.
    static size_t StackSize();
    // The lowest address of the calling thread's stack that the thread may
    // write: above its guard page and, on Windows, above the room the
    // system keeps at the bottom of the reservation for handling a stack
    // overflow. 0 when the system does not tell.
    static uintptr_t StackLow();
    // Starts a joinable thread with a stack of StackSize(); false when the
    // system refuses it.
    static bool Start(StartRoutine routine, void* arg, THandle* handle);
    static bool Join(THandle handle);
    static void Detach(THandle handle);
    // A process-unique, never-zero identifier of the calling thread.
    static uint64_t CurrentId();
    // Draws a fresh identifier for a thread about to be started, so that the
    // starter knows it before the thread runs.
    static uint64_t NewId();
    // Makes id the calling thread's identifier; called first thing by a new
    // thread with the value its starter drew with NewId.
    static void AdoptId(uint64_t id);
    static void SleepMs(int ms);
};

#endif
