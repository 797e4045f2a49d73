/*
 * One shared stateless instance, created on first use; the processor identification forwards to
 * CpuIdLeaf.
 */
#include "userapi_se/terminal/CMachineInfo.h"

#include "userapi_se/terminal/CpuIdLeaf.h"

CMachineInfo* CMachineInfo::Instance()
{
    static CMachineInfo instance;
    return &instance;
}

bool CMachineInfo::CpuId(uint32_t nLeaf, uint32_t* pRegs)
{
    return CpuIdLeaf(nLeaf, pRegs);
}
