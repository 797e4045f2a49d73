#ifndef KQ_TESTS_SUPPORT_STACKRESIDUE_H
#define KQ_TESTS_SUPPORT_STACKRESIDUE_H

// Test kit: what a call leaves behind on the caller's stack.
//   StackAfterCall(call) - zeroes kStackResidueDepth bytes of this thread's
//       stack below the caller's frame, runs the call there, and answers a
//       copy of those bytes as the call's frames left them once it
//       returned. Search the copy with SecretRuns.h. (Under AddressSanitizer
//       with fake stacks a call's locals may live off the stack: the copy
//       then shows less, never more.)
//   HoldInAFrame(secret) - leaves a copy of the text in a local of a frame
//       of its own, as a decoder or a callback working on the stack would,
//       and answers its fourth byte so that the copy is not dropped.
//   HoldBytesInAFrame(data, size) - the same for the first
//       kHeldBytesMax bytes of a structure, as a callback that copies the
//       structure it is handed into a local would; answers the first byte.
//       Whatever the optimisation, the copy stays in the frame once it has
//       returned (a decoder's own copies may stay there only in an
//       unoptimised build).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#if defined(__GNUC__)
#define KQ_STACK_NOINLINE __attribute__((noinline))
#define KQ_STACK_NO_SANITIZE __attribute__((no_sanitize_address, no_sanitize("thread")))
#else
#define KQ_STACK_NOINLINE
#define KQ_STACK_NO_SANITIZE
#endif

namespace kqtest {

const size_t kStackResidueDepth = 64 * 1024;
const size_t kHeldBytesMax = 4096;

namespace detail {

// Zeroes a frame as large as the region that the call below will use.
KQ_STACK_NOINLINE inline void ZeroStackBelow()
{
    // A page more than is copied: this frame starts a little below the
    // copying frame's marker.
    char area[kStackResidueDepth + 4096];
    std::memset(area, 0, sizeof(area));
#if defined(__GNUC__)
    __asm__ __volatile__("" : : "r"(area) : "memory");
#endif
}

KQ_STACK_NOINLINE inline void RunOnStack(const std::function<void()>& call)
{
    call();
}

} // namespace detail

// The copy is taken by a loop in this frame, with no call in between, so
// that nothing else runs over the bytes the call left.
KQ_STACK_NOINLINE KQ_STACK_NO_SANITIZE inline std::string StackAfterCall(const std::function<void()>& call)
{
    const size_t depth = kStackResidueDepth;
    std::string copy(depth, '\0');
    char* out = &copy[0];
    volatile char marker = 0;
    // The region below the marker, as an address: it is no object of ours.
    const volatile char* bottom =
        reinterpret_cast<const volatile char*>(reinterpret_cast<uintptr_t>(&marker) - depth);
    detail::ZeroStackBelow();
    detail::RunOnStack(call);
    for (size_t i = 0; i < depth; i++)
        out[i] = bottom[i];
    return copy;
}

template <size_t N>
KQ_STACK_NOINLINE char HoldInAFrame(const char (&secret)[N])
{
    static_assert(N > 3, "the answer is the fourth byte");
    volatile char local[N];
    for (size_t i = 0; i < N; i++)
        local[i] = secret[i];
    return local[3];
}

KQ_STACK_NOINLINE inline char HoldBytesInAFrame(const void* data, size_t size)
{
    volatile char local[kHeldBytesMax];
    const char* bytes = static_cast<const char*>(data);
    const size_t count = size < kHeldBytesMax ? size : kHeldBytesMax;
    for (size_t i = 0; i < count; i++)
        local[i] = bytes[i];
    return count > 0 ? local[0] : 0;
}

} // namespace kqtest

#endif
