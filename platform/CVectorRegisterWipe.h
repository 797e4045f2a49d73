#ifndef KQ_PLATFORM_CVECTORREGISTERWIPE_H
#define KQ_PLATFORM_CVECTORREGISTERWIPE_H

// Zeroes the processor's vector registers (Linux on x86-64: xmm/ymm/zmm
// 0-15, and zmm 16-31 where the processor and the system have AVX-512;
// nothing elsewhere). The C library's string functions copy through them,
// so when a call of the library returns they may hold pieces of a password
// it copied; whatever saves them to memory afterwards (the dynamic linker's
// resolver at a lazily bound first call, for one) would keep the pieces.
// The API objects wipe them when each of their calls returns to the
// application and before each callback into it:
//   CVectorRegisterWipe wipe;   // first in the call: wipes when it returns
//   CVectorRegisterWipe::Now(); // wipes here
// On Windows the registers xmm6-15 are the caller's to keep, and imports
// are bound at load: nothing is done there.
//
// Thread: any thread; each wipe works on the calling thread's registers.
class CVectorRegisterWipe
{
public:
    CVectorRegisterWipe() = default;
    ~CVectorRegisterWipe() { Now(); }
    CVectorRegisterWipe(const CVectorRegisterWipe&) = delete;
    CVectorRegisterWipe& operator=(const CVectorRegisterWipe&) = delete;

    static void Now();

    // Each form by itself, for the tests (Now calls the widest the
    // processor and the system have): SSE zeroes xmm 0-15, AVX ymm 0-15
    // whole, AVX-512 zmm 0-31 whole. A form the processor lacks must not be
    // called. Nothing is done where Now does nothing.
    static void NowSse();
    static void NowAvx();
    static void NowAvx512();
};

#endif
