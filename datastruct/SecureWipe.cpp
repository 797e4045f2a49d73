#include "datastruct/SecureWipe.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <malloc.h>
#else
#include <alloca.h>
#include <pthread.h>
#endif

namespace {
// Called through a volatile pointer, so the compiler cannot see that the
// zeros are never read again and drop the store.
void* (*volatile g_Wipe)(void*, int, size_t) = std::memset;

#ifdef _WIN32
// Kept above the lowest address of the reservation: the page never
// committed at its bottom, the guard page and the room the system keeps
// for handling a stack overflow.
const size_t kStackEndReserve = 64 * 1024;

// The lowest address of the calling thread's stack reservation: the
// allocation that holds this frame.
uintptr_t ThreadStackLow()
{
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(&info, &info, sizeof(info)) != sizeof(info))
        return 0;
    return reinterpret_cast<uintptr_t>(info.AllocationBase);
}
#else
// Kept above the stack's lowest usable address: the frame of the call that
// writes the zeros (an intercepting sanitizer's frames included).
const size_t kStackEndReserve = 4 * 1024;

// The lowest usable address of the calling thread's stack (above its guard
// page), found once per thread: for the process's first thread the system
// reads its memory map, which is not worth doing at every wipe.
uintptr_t ThreadStackLow()
{
    struct TLow
    {
        bool known;
        uintptr_t low;
    };
    static thread_local TLow s_low = {false, 0};
    if (!s_low.known) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0)
                s_low.low = reinterpret_cast<uintptr_t>(address);
            pthread_attr_destroy(&attr);
        }
        s_low.known = true;
    }
    return s_low.low;
}
#endif
} // namespace

void SecureWipe(void* data, size_t length)
{
    if (data != nullptr && length > 0)
        g_Wipe(data, 0, length);
}

size_t StackWipeBytesHere()
{
    volatile char marker = 0;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
    const uintptr_t low = ThreadStackLow();
    if (low == 0 || here <= low + kStackEndReserve)
        return 0;
    const size_t room = static_cast<size_t>(here - low - kStackEndReserve);
    return room < kStackWipeBytes ? room : kStackWipeBytes;
}

// Not inlined, so that its frame lies below the caller's; and without the
// address sanitizer's guard zones, so that the area reaches up to the
// frame's top: every byte between the caller's frame and the area's end is
// written. The area is sized at run time to what the thread's stack holds
// below this frame, so that a small stack (an application's thread, or a
// process whose default thread stack is small) is never written past its
// end into the guard page or the memory below it.
#if defined(__GNUC__)
__attribute__((noinline, no_sanitize_address))
#endif
void SecureWipeStackBelow()
{
    const size_t bytes = StackWipeBytesHere();
    if (bytes == 0)
        return;
    void* area = alloca(bytes);
    SecureWipe(area, bytes);
}
