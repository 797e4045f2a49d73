/*
 * Builds the TID lookup by entering a pointer to each record of the given table, in table order; a
 * null table leaves the map empty.
 */
#include "wevoprotocol/CWEVOPackageDefineMap.h"

CWEVOPackageDefineMap::CWEVOPackageDefineMap(TPackageDefine* defines, int count)
    : CHashMap<uint32_t, TPackageDefine*, HashInt>(kBucketCount)
{
    if (defines == nullptr)
        return;
    for (int i = 0; i < count; i++)
        Insert(defines[i].nTID, &defines[i]);
}
