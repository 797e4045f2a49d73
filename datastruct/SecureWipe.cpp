#include "datastruct/SecureWipe.h"

#include "platform/CPlatformThread.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <malloc.h>
#else
#include <alloca.h>
#endif

namespace {
// Called through a volatile pointer, so the compiler cannot see that the
// zeros are never read again and drop the store.
void* (*volatile g_Wipe)(void*, int, size_t) = std::memset;

// Kept above the stack's lowest usable address: the frame of the call that
// writes the zeros (an intercepting sanitizer's frames included).
const size_t kStackEndReserve = 4 * 1024;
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
    const uintptr_t low = CPlatformThread::StackLow();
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
