#ifndef KQ_TESTS_SUPPORT_VTABLEINDEX_H
#define KQ_TESTS_SUPPORT_VTABLEINDEX_H

// Test kit: VtableIndex(&Class::Method), the vtable slot of a virtual
// method (-1 for a non-virtual one). Itanium C++ ABI: a pointer to a
// virtual member function holds 1 plus the byte offset of its entry.

#include <cstdint>
#include <cstring>

namespace kqtest {

template <class M>
long VtableIndex(M member)
{
    static_assert(sizeof(M) == 2 * sizeof(uintptr_t), "Itanium member-function pointer");
    uintptr_t words[2];
    std::memcpy(words, &member, sizeof(words));
    if ((words[0] & 1) == 0)
        return -1;
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

} // namespace kqtest

#endif
