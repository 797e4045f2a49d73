#include "datastruct/SecureWipe.h"

#include <cstring>

namespace {
// Called through a volatile pointer, so the compiler cannot see that the
// zeros are never read again and drop the store.
void* (*volatile g_Wipe)(void*, int, size_t) = std::memset;
} // namespace

void SecureWipe(void* data, size_t length)
{
    if (data != nullptr && length > 0)
        g_Wipe(data, 0, length);
}

// Not inlined, so that its frame lies below the caller's; and without the
// address sanitizer's guard zones, so that the area reaches up to the
// frame's top: every byte between the caller's frame and the area's end is
// written.
#if defined(__GNUC__)
__attribute__((noinline, no_sanitize_address))
#endif
void SecureWipeStackBelow()
{
    char area[kStackWipeBytes];
    SecureWipe(area, sizeof(area));
}
