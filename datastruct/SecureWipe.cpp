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
