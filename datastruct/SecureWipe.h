#ifndef KQ_DATASTRUCT_SECUREWIPE_H
#define KQ_DATASTRUCT_SECUREWIPE_H

#include <cstddef>

// Overwrites length bytes at data with zeros in a way the compiler may not
// drop, even when the memory is freed right after: for bytes that held a
// secret (passwords and the requests that carry them).
void SecureWipe(void* data, size_t length);

#endif
