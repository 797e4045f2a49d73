#include "datastruct/SecureWipe.h"

#include <cstring>

void SecureWipe(void* data, size_t length)
{
    if (data == nullptr || length == 0)
        return;
    memset(data, 0, length);
    // The compiler must assume the zeros are read: the memset stays.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}
