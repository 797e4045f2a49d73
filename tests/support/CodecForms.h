#ifndef KQ_TESTS_SUPPORT_CODECFORMS_H
#define KQ_TESTS_SUPPORT_CODECFORMS_H

// Test kit: which forms of the field codec this processor can run, asked of
// the processor itself (not of the codec), so that tests can say what the
// codec must choose.
//   ProcessorCodecForms() - shuffle (16-byte, SSSE3), wide (32-byte, AVX2),
//                           permute (64-byte, AVX-512 BW and VBMI); all false
//                           off x86.
//   StraightByDefault()   - the default runs a descriptor's straight-line
//                           16-byte code: the 16-byte shuffles are the widest
//                           form, or the 32-byte ones are (their loop costs
//                           more than the straight-line code).

namespace kqtest {

struct TCodecForms
{
    bool shuffle;
    bool wide;
    bool permute;

    bool StraightByDefault() const { return shuffle && !permute; }
};

inline TCodecForms ProcessorCodecForms()
{
    TCodecForms forms = {false, false, false};
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    forms.shuffle = __builtin_cpu_supports("ssse3");
    forms.wide = forms.shuffle && __builtin_cpu_supports("avx2");
    forms.permute = forms.wide && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
    return forms;
}

} // namespace kqtest

#endif
