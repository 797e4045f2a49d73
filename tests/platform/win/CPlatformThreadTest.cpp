// The thread layer on Windows: a started thread's stack is the reserve that
// the program's header names, which this test program sets at link time
// (KQ_TEST_STACK_RESERVE: neither the toolchain's default nor the least
// Wine gives a thread), and the calling thread's stack bounds.
// (A program whose reserve is below the floor cannot be tried under Wine,
// which gives every thread at least 1 MiB.)

#include "platform/CPlatformThread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The stack reserve in the header of the program's file, read from the
// file itself (not from the loaded image); 0 when it cannot be read.
uint64_t StackReserveInProgramFile()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr)
        return 0;
    std::vector<unsigned char> head(4096);
    head.resize(fread(head.data(), 1, head.size(), file));
    fclose(file);
    auto read = [&](size_t offset, size_t bytes) -> uint64_t {
        uint64_t value = 0;
        for (size_t i = bytes; i > 0; i--)
            value = (value << 8) | (offset + i - 1 < head.size() ? head[offset + i - 1] : 0);
        return value;
    };
    const size_t peHeader = static_cast<size_t>(read(0x3C, 4));
    if (read(0, 2) != 0x5A4D || read(peHeader, 4) != 0x00004550) // "MZ", "PE\0\0"
        return 0;
    // The optional header follows the signature and the 20 bytes of the
    // file header; the reserve is 72 bytes into it, 8 bytes long in the
    // 64-bit form (magic 0x20B), 4 in the 32-bit one.
    const size_t optional = peHeader + 4 + 20;
    return read(optional + 72, read(optional, 2) == 0x20B ? 8 : 4);
}

struct TThreadStack
{
    uintptr_t base = 0;   // the reservation's lowest address
    size_t reserved = 0;  // its size
    uintptr_t low = 0;    // CPlatformThread::StackLow on the thread
    uintptr_t frame = 0;  // an address in the thread's frame
};

// The calling thread's stack reservation: the allocation that holds this
// frame, region by region.
void RecordStack(TThreadStack* stack)
{
    volatile char marker = 0;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(const_cast<char*>(&marker), &info, sizeof(info)) != sizeof(info))
        return;
    stack->base = reinterpret_cast<uintptr_t>(info.AllocationBase);
    uintptr_t address = stack->base;
    while (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)) == sizeof(info) &&
           reinterpret_cast<uintptr_t>(info.AllocationBase) == stack->base && info.RegionSize > 0) {
        stack->reserved += info.RegionSize;
        address += info.RegionSize;
    }
    stack->low = CPlatformThread::StackLow();
    stack->frame = reinterpret_cast<uintptr_t>(&marker);
}

void* RecordThreadStack(void* arg)
{
    RecordStack(static_cast<TThreadStack*>(arg));
    return nullptr;
}

} // namespace

// The program's header names its reserve for new threads; a thread the
// layer starts gets that much (above the floor, it is kept as it is).
TEST(PlatformTest, AStartedThreadsStackIsTheReserveTheProgramsHeaderNames)
{
    const uint64_t reserve = KQ_TEST_STACK_RESERVE;
    ASSERT_GT(reserve, CPlatformThread::kMinStackSize);
    ASSERT_EQ(reserve, StackReserveInProgramFile()) << "the test program is linked with a reserve of its own";
    EXPECT_EQ(reserve, CPlatformThread::StackSize());

    TThreadStack stack;
    CPlatformThread::THandle handle;
    ASSERT_TRUE(CPlatformThread::Start(&RecordThreadStack, &stack, &handle));
    ASSERT_TRUE(CPlatformThread::Join(handle));
    ASSERT_NE(0u, stack.base);
    // (The system may add a page or a few to the reservation, for the
    // guard and its own use, never a whole reserve's worth.)
    EXPECT_GE(stack.reserved, reserve);
    EXPECT_LT(stack.reserved, 2 * reserve);
}

// The lowest usable address of a thread's stack lies within its
// reservation, above its bottom (the guard and the overflow room), below
// the thread's frames, and leaves nearly the whole reservation usable:
// on the layer's threads and on the program's first one.
TEST(PlatformTest, TheStacksLowestUsableAddressLiesWithinTheReservation)
{
    TThreadStack started;
    CPlatformThread::THandle handle;
    ASSERT_TRUE(CPlatformThread::Start(&RecordThreadStack, &started, &handle));
    ASSERT_TRUE(CPlatformThread::Join(handle));
    TThreadStack own;
    RecordStack(&own);
    for (const TThreadStack* stack : {&started, &own}) {
        SCOPED_TRACE(stack == &own ? "the test's own thread" : "a started thread");
        ASSERT_NE(0u, stack->base);
        EXPECT_GT(stack->low, stack->base);
        EXPECT_LT(stack->low, stack->frame);
        EXPECT_LE(stack->low - stack->base, 128u * 1024) << "more than the bottom's room is kept";
        EXPECT_LT(stack->frame, stack->base + stack->reserved);
    }
}
