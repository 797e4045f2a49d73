#ifndef KQ_WEVOPROTOCOL_CWEVOPACKAGEDEFINEMAP_H
#define KQ_WEVOPROTOCOL_CWEVOPACKAGEDEFINEMAP_H

#include <cstdint>

#include "datastruct/CHashMap.h"
#include "fieldcatalogue/TPackageDefine.h"

// The package definitions keyed by TID. Records are referenced, not copied:
// the table must outlive the map. A TID defined twice has two entries; the
// later record stands first in its chain.
// Thread: filled while the library loads, then read on any thread without a lock.
class CWEVOPackageDefineMap : public CHashMap<uint32_t, TPackageDefine*, HashInt>
{
public:
    static const int kBucketCount = 53;

    // Enters count records from defines on, in table order.
    CWEVOPackageDefineMap(TPackageDefine* defines, int count);
};

extern CWEVOPackageDefineMap g_PackageDefineMap;

#endif
