#ifndef KQ_USERAPI_SE_CPUIDLEAF_H
#define KQ_USERAPI_SE_CPUIDLEAF_H

#include <cstdint>

// The processor's identification leaf nLeaf (eax, ebx, ecx, edx into
// pRegs) through the cpuid instruction, on Linux and Windows alike. false
// when the processor has no such leaf or is no x86.
bool CpuIdLeaf(uint32_t nLeaf, uint32_t* pRegs);

#endif
