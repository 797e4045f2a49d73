// The vector-register wipe (Linux on x86-64): a register filled with ones
// before the wipe reads as zeros after it, among the first sixteen and,
// where the processor has AVX-512, the last sixteen.

#include "platform/CVectorRegisterWipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)

namespace {

// Each step is a function of its own: the test's code between them uses
// none of these registers.
__attribute__((noinline)) void FillXmm15()
{
    __asm__ __volatile__("pcmpeqd %%xmm15, %%xmm15" : : : "xmm15");
}

__attribute__((noinline)) void ReadXmm15(unsigned char* out)
{
    __asm__ __volatile__("movdqu %%xmm15, (%0)" : : "r"(out) : "memory");
}

__attribute__((noinline, target("avx512f"))) void FillZmm31()
{
    __asm__ __volatile__("vpternlogd $0xff, %%zmm31, %%zmm31, %%zmm31" : : : "xmm31");
}

__attribute__((noinline, target("avx512f"))) void ReadZmm31(unsigned char* out)
{
    __asm__ __volatile__("vmovdqu64 %%zmm31, (%0)" : : "r"(out) : "memory");
}

bool AllZero(const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

} // namespace

TEST(CVectorRegisterWipe, NowZeroesTheFirstSixteenRegisters)
{
    unsigned char bytes[16];
    FillXmm15();
    ReadXmm15(bytes);
    ASSERT_FALSE(AllZero(bytes, sizeof(bytes))) << "the register was not filled";
    FillXmm15();
    CVectorRegisterWipe::Now();
    ReadXmm15(bytes);
    EXPECT_TRUE(AllZero(bytes, sizeof(bytes)));
}

TEST(CVectorRegisterWipe, NowZeroesTheLastSixteenWithAvx512AndAGuardWhenItGoes)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f"))
        GTEST_SKIP() << "no AVX-512 on this processor";
    unsigned char bytes[64];
    FillZmm31();
    CVectorRegisterWipe::Now();
    ReadZmm31(bytes);
    EXPECT_TRUE(AllZero(bytes, sizeof(bytes)));
    FillZmm31();
    {
        CVectorRegisterWipe wipe;
    }
    ReadZmm31(bytes);
    EXPECT_TRUE(AllZero(bytes, sizeof(bytes)));
}

#endif
