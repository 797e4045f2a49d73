#ifndef KQ_DATASTRUCT_SECUREWIPE_H
#define KQ_DATASTRUCT_SECUREWIPE_H

#include <cstddef>

// Overwrites length bytes at data with zeros in a way the compiler may not
// drop, even when the memory is freed right after: for bytes that held a
// secret (passwords and the requests that carry them).
void SecureWipe(void* data, size_t length);

// Overwrites with zeros the kStackWipeBytes of this thread's stack just
// below the caller's frame, where the frames of the calls it has made lay:
// for a caller whose callees handled a secret, since an unoptimised build
// keeps their intermediate values (copies of it) in stack slots. Never
// past the end of the thread's stack: on a thread with less room left
// below the caller, only what lies within the stack (StackWipeBytesHere),
// and nothing when the stack's bounds are not known.
// Thread: any thread; each call works on the calling thread's stack.
const size_t kStackWipeBytes = 16 * 1024;
void SecureWipeStackBelow();

// How many bytes SecureWipeStackBelow would clear if called from here: up
// to kStackWipeBytes, less on a thread whose stack ends closer below.
size_t StackWipeBytesHere();

#endif
