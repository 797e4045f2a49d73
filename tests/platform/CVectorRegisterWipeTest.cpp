// The vector-register wipe (Linux on x86-64): a register filled with ones
// before the wipe reads as zeros after it, among the first sixteen and,
// where the processor has AVX-512, the last sixteen; and each form by
// itself, every register it covers at its whole width.

#include "platform/CVectorRegisterWipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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

// Every register of a form, filled with ones, called, then read: each form
// (and a call that wipes nothing, to show the registers were filled) runs
// between a fill and a read of its own registers at their whole width, with
// nothing but the call between them. (The round trips are compiled for the
// baseline processor, the assembler taking any instruction: compiled for
// AVX, the compiler would put a vzeroupper before the call.)
#define KQ_REGS_LOW(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15)
#define KQ_REGS_HIGH(M) M(16) M(17) M(18) M(19) M(20) M(21) M(22) M(23) M(24) M(25) M(26) M(27) M(28) M(29) M(30) M(31)
#define KQ_FILL_XMM(n) "pcmpeqd %%xmm" #n ", %%xmm" #n "\n\t"
#define KQ_READ_XMM(n) "movdqu %%xmm" #n ", " #n "*16(%0)\n\t"
#define KQ_FILL_YMM(n) "vcmpps $0x0f, %%ymm" #n ", %%ymm" #n ", %%ymm" #n "\n\t"
#define KQ_READ_YMM(n) "vmovdqu %%ymm" #n ", " #n "*32(%0)\n\t"
#define KQ_FILL_ZMM(n) "vpternlogd $0xff, %%zmm" #n ", %%zmm" #n ", %%zmm" #n "\n\t"
#define KQ_READ_ZMM(n) "vmovdqu64 %%zmm" #n ", " #n "*64(%0)\n\t"
#define KQ_CLOBBERS_LOW                                                                                                \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",         \
        "xmm13", "xmm14", "xmm15"

typedef void (*TForm)();

__attribute__((noinline)) void WipesNothing()
{
    __asm__ __volatile__("" ::: "memory");
}

// out: 16 registers of 16 bytes.
__attribute__((noinline)) void RoundTripSse(TForm form, unsigned char* out)
{
    __asm__ __volatile__(KQ_REGS_LOW(KQ_FILL_XMM) : : : KQ_CLOBBERS_LOW);
    form();
    __asm__ __volatile__(KQ_REGS_LOW(KQ_READ_XMM) : : "r"(out) : "memory");
}

// out: 16 registers of 32 bytes.
__attribute__((noinline)) void RoundTripAvx(TForm form, unsigned char* out)
{
    __asm__ __volatile__(KQ_REGS_LOW(KQ_FILL_YMM) : : : KQ_CLOBBERS_LOW);
    form();
    __asm__ __volatile__(KQ_REGS_LOW(KQ_READ_YMM) : : "r"(out) : "memory");
}

// out: 32 registers of 64 bytes. (Code for the baseline processor never
// uses registers 16-31: nothing to tell the compiler of them.)
__attribute__((noinline)) void RoundTripAvx512(TForm form, unsigned char* out)
{
    __asm__ __volatile__(KQ_REGS_LOW(KQ_FILL_ZMM) KQ_REGS_HIGH(KQ_FILL_ZMM) : : : KQ_CLOBBERS_LOW);
    form();
    __asm__ __volatile__(KQ_REGS_LOW(KQ_READ_ZMM) KQ_REGS_HIGH(KQ_READ_ZMM) : : "r"(out) : "memory");
}

bool AllZero(const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool AllOnes(const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != 0xff)
            return false;
    return true;
}

} // namespace

// Each form, whatever Now picks on this processor: every register it
// covers, at its whole width, reads as zeros after it. A form the processor
// lacks is skipped.
TEST(CVectorRegisterWipe, EachFormZeroesEveryRegisterItCovers)
{
    __builtin_cpu_init();
    const struct
    {
        const char* name;
        bool present;
        TForm form;
        void (*roundTrip)(TForm, unsigned char*);
        size_t registers;
        size_t width;
    } forms[] = {
        {"SSE", true, &CVectorRegisterWipe::NowSse, &RoundTripSse, 16, 16},
        {"AVX", __builtin_cpu_supports("avx") != 0, &CVectorRegisterWipe::NowAvx, &RoundTripAvx, 16, 32},
        {"AVX-512", __builtin_cpu_supports("avx512f") != 0, &CVectorRegisterWipe::NowAvx512, &RoundTripAvx512, 32, 64},
    };
    std::string skipped;
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        if (!f.present) {
            skipped += std::string(skipped.empty() ? "" : ", ") + f.name;
            continue;
        }
        alignas(64) unsigned char bytes[32 * 64];
        const size_t size = f.registers * f.width;
        memset(bytes, 0, sizeof(bytes));
        f.roundTrip(&WipesNothing, bytes);
        ASSERT_TRUE(AllOnes(bytes, size)) << "the registers were not filled";
        memset(bytes, 0xa5, sizeof(bytes));
        f.roundTrip(f.form, bytes);
        for (size_t r = 0; r < f.registers; r++)
            EXPECT_TRUE(AllZero(bytes + r * f.width, f.width)) << "register " << r;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not on this processor (run on one that has it): the " << skipped << " form";
}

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
