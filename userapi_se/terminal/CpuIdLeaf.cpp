/*
 * Calls cpuid through the compiler's __get_cpuid, which returns 0 for a leaf above the highest one
 * the processor supports; on other processors it leaves pRegs untouched.
 */
#include "userapi_se/terminal/CpuIdLeaf.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool CpuIdLeaf(uint32_t nLeaf, uint32_t* pRegs)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(nLeaf, &a, &b, &c, &d) == 0)
        return false;
    pRegs[0] = a;
    pRegs[1] = b;
    pRegs[2] = c;
    pRegs[3] = d;
    return true;
#else
    (void)nLeaf;
    (void)pRegs;
    return false;
#endif
}
