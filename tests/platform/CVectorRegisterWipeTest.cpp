// The vector-register wipe (Linux on x86-64): a register filled with ones
// before the wipe reads as zeros after it, among the first sixteen and,
// where the processor has AVX-512, the last sixteen; and each form by
// itself, every register it covers at its whole width. A contended take
// or release of a mutex wipes them before it calls into the C library, so
// that a lazily bound first call leaves nothing of them on the stack.

#include "platform/CVectorRegisterWipe.h"

#include "platform/CRecursiveMutex.h"

#include "support/BlockingCall.h"
#include "support/SecretRuns.h"
#include "support/StackResidue.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)

#include "support/ScopedEnvironmentVariable.h"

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

namespace {

// The mutex that the forms below take and release.
CRecursiveMutex* g_pMutex = nullptr;

__attribute__((noinline)) void TakeTheMutex()
{
    g_pMutex->Lock();
}

__attribute__((noinline)) void ReleaseTheMutex()
{
    g_pMutex->Unlock();
}

// The first sixteen registers loaded with the 32 bytes of the secret (the
// even ones with its first half, the odd ones with its second), then the
// mutex taken, with nothing in between.
__attribute__((noinline)) void TakeTheMutexHoldingASecret(const char* secret)
{
#define KQ_LOAD_XMM(n) "movdqu (" #n " & 1)*16(%0), %%xmm" #n "\n\t"
    __asm__ __volatile__(KQ_REGS_LOW(KQ_LOAD_XMM) : : "r"(secret) : KQ_CLOBBERS_LOW);
#undef KQ_LOAD_XMM
    TakeTheMutex();
}

[[noreturn]] void EndWith(const std::string& fault)
{
    if (!fault.empty())
        fprintf(stderr, "fault: %s\n", fault.c_str());
    fflush(stderr);
    _exit(fault.empty() ? 0 : 1);
}

// In a process of its own, whose calls into the C library are bound at
// their first call: a thread takes a mutex that this one holds, its
// registers holding a secret, and sleeps in the take (the first contended
// take of the process). What its stack holds below the take once the take
// returned; empty when nothing of the secret is there.
std::string FirstContendedTakeResidue()
{
    static const char secret[33] = "Rg7-first-half16Wq2-second-half!";
    CRecursiveMutex mutex;
    g_pMutex = &mutex;
    // The uncontended way and the wipe's own first call, bound here.
    mutex.Lock();
    mutex.Unlock();
    CVectorRegisterWipe::Now();

    mutex.Lock();
    std::atomic<pid_t> taker{0};
    std::string stack;
    std::thread thread([&] {
        stack = kqtest::StackAfterCall([&] {
            taker.store(gettid()); // not through syscall(), which the take calls first
            TakeTheMutexHoldingASecret(secret);
        });
        mutex.Unlock();
    });
    // Once the taker announced itself, asleep can only mean inside the take.
    const bool asleep = kqtest::WaitUntil([&] { return taker.load() != 0 && kqtest::IsThreadSleeping(taker.load()); });
    mutex.Unlock();
    thread.join();
    if (!asleep)
        return "the taker never slept in the take";
    std::string found;
    for (int half = 0; half < 2; half++)
        if (kqtest::HoldsSecretRun(stack.data(), stack.size(), std::string(secret + 16 * half, 16), 8))
            found += std::string("the secret's ") + (half == 0 ? "first" : "second") + " half is on the stack; ";
    return found;
}

} // namespace

// A take that waits and a release that wakes a waiter each call into the C
// library for the wait or the wake: both return with the registers wiped.
TEST(CVectorRegisterWipe, AContendedTakeAndAContendedReleaseZeroTheFirstSixteenRegisters)
{
    if (!kqtest::BlockingCall::CanSeeSleep())
        GTEST_SKIP() << "this system does not show a thread asleep";
    CRecursiveMutex mutex;
    g_pMutex = &mutex;
    alignas(16) unsigned char taken[16 * 16];
    alignas(16) unsigned char released[16 * 16];
    memset(taken, 0xa5, sizeof(taken));
    memset(released, 0xa5, sizeof(released));

    // The take: this thread holds the mutex until the taker sleeps in it.
    mutex.Lock();
    {
        kqtest::BlockingCall take([&] {
            RoundTripSse(&TakeTheMutex, taken);
            mutex.Unlock();
        });
        ASSERT_TRUE(take.WaitUntilBlocked());
        mutex.Unlock();
        take.Join();
    }
    // The release: a waiter sleeps in its take while this thread releases.
    mutex.Lock();
    {
        kqtest::BlockingCall waiter([&] {
            mutex.Lock();
            mutex.Unlock();
        });
        ASSERT_TRUE(waiter.WaitUntilBlocked());
        RoundTripSse(&ReleaseTheMutex, released);
        waiter.Join();
    }
    for (size_t r = 0; r < 16; r++) {
        EXPECT_TRUE(AllZero(taken + r * 16, 16)) << "after the take, register " << r;
        EXPECT_TRUE(AllZero(released + r * 16, 16)) << "after the release, register " << r;
    }
}

// The dynamic linker's resolver saves the vector registers on the calling
// thread's stack at a lazily bound first call: the first contended take of
// a process called it with a secret still in them.
TEST(CVectorRegisterWipeDeathTest, TheFirstContendedTakeOfALazilyBoundProcessLeavesNoSecretOnTheStack)
{
    if (!kqtest::BlockingCall::CanSeeSleep())
        GTEST_SKIP() << "this system does not show a thread asleep";
    // The child runs without LD_BIND_NOW, which would bind everything at
    // its start, whatever the test's own environment.
    const kqtest::CScopedEnvironmentVariable lazy("LD_BIND_NOW", nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWith(FirstContendedTakeResidue()), ::testing::ExitedWithCode(0), "");
}

#endif
