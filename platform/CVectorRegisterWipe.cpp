#include "platform/CVectorRegisterWipe.h"

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)

namespace {

// Each form is a function of its own, called (never inlined), so that the
// caller keeps nothing in the registers across it (they are all the
// caller's to save in this calling convention).
__attribute__((noinline)) void WipeSse()
{
    __asm__ __volatile__("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
                         "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                         "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
                         "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                         "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
                         "pxor %%xmm15, %%xmm15"
                         :
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                           "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// vzeroall zeroes registers 0-15 whole (on AVX-512 processors their upper
// halves too).
__attribute__((noinline, target("avx"))) void WipeAvx()
{
    __asm__ __volatile__("vzeroall"
                         :
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                           "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// Registers 16-31 exist with AVX-512 only; a 128-bit EVEX instruction zeroes
// a register whole without the 512-bit units.
__attribute__((noinline, target("avx512f"))) void WipeAvx512()
{
    __asm__ __volatile__("vpxord %%xmm16, %%xmm16, %%xmm16\n\tvpxord %%xmm17, %%xmm17, %%xmm17\n\t"
                         "vpxord %%xmm18, %%xmm18, %%xmm18\n\tvpxord %%xmm19, %%xmm19, %%xmm19\n\t"
                         "vpxord %%xmm20, %%xmm20, %%xmm20\n\tvpxord %%xmm21, %%xmm21, %%xmm21\n\t"
                         "vpxord %%xmm22, %%xmm22, %%xmm22\n\tvpxord %%xmm23, %%xmm23, %%xmm23\n\t"
                         "vpxord %%xmm24, %%xmm24, %%xmm24\n\tvpxord %%xmm25, %%xmm25, %%xmm25\n\t"
                         "vpxord %%xmm26, %%xmm26, %%xmm26\n\tvpxord %%xmm27, %%xmm27, %%xmm27\n\t"
                         "vpxord %%xmm28, %%xmm28, %%xmm28\n\tvpxord %%xmm29, %%xmm29, %%xmm29\n\t"
                         "vpxord %%xmm30, %%xmm30, %%xmm30\n\tvpxord %%xmm31, %%xmm31, %%xmm31\n\t"
                         "vzeroall"
                         :
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                           "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
                           "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30",
                           "xmm31");
}

typedef void (*TWipe)();

// The processor's and the system's support (libgcc reads the system's
// enabled register state too), read once.
TWipe ChooseWipe()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return &WipeAvx512;
    if (__builtin_cpu_supports("avx"))
        return &WipeAvx;
    return &WipeSse;
}

} // namespace

void CVectorRegisterWipe::Now()
{
    static const TWipe wipe = ChooseWipe();
    wipe();
}

void CVectorRegisterWipe::NowSse()
{
    WipeSse();
}

void CVectorRegisterWipe::NowAvx()
{
    WipeAvx();
}

void CVectorRegisterWipe::NowAvx512()
{
    WipeAvx512();
}

#else

void CVectorRegisterWipe::Now()
{
}

void CVectorRegisterWipe::NowSse()
{
}

void CVectorRegisterWipe::NowAvx()
{
}

void CVectorRegisterWipe::NowAvx512()
{
}

#endif
