#ifndef KQ_TESTS_SUPPORT_THREADSTACK_H
#define KQ_TESTS_SUPPORT_THREADSTACK_H

// Test kit (Linux): what a thread left on its stack, read once it has ended,
// as a memory scan of the process would find it.
//   ThisThreadsStack() - the calling thread's stack: lowest address and size.
//       Take it on the thread whose stack is to be read.
//   ReadMemory(range, &readable) - a copy of the bytes, read through
//       /proc/self/mem page by page: a page no longer mapped (an ended
//       thread's stack is kept mapped for reuse, but need not be) reads as
//       zeros instead of faulting; readable counts the bytes actually read.
//       Search the copy with SecretRuns.h.

#include <cstddef>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace kqtest {

struct TMemoryRange
{
    uintptr_t address = 0;
    size_t size = 0;
};

inline TMemoryRange ThisThreadsStack()
{
    TMemoryRange range;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return range;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) {
        range.address = reinterpret_cast<uintptr_t>(address);
        range.size = size;
    }
    pthread_attr_destroy(&attr);
    return range;
}

inline std::string ReadMemory(const TMemoryRange& range, size_t* readable = nullptr)
{
    const size_t page = 4096;
    std::string copy(range.size, '\0');
    size_t read = 0;
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        for (size_t offset = 0; offset < range.size; offset += page) {
            const size_t length = range.size - offset < page ? range.size - offset : page;
            const ssize_t got = pread(fd, &copy[offset], length, static_cast<off_t>(range.address + offset));
            if (got > 0)
                read += static_cast<size_t>(got);
        }
        close(fd);
    }
    if (readable != nullptr)
        *readable = read;
    return copy;
}

} // namespace kqtest

#endif
