#ifndef KQ_FIELDCATALOGUE_TPACKAGEFIELDDEFINE_H
#define KQ_FIELDCATALOGUE_TPACKAGEFIELDDEFINE_H

#include <cstdint>

class CFieldDescribe;

// One entry of a package definition's field list: a field the package
// carries and how often it may occur.
// Thread: immutable tables, built into the library; any thread.
struct TPackageFieldDefine
{
    uint32_t nFieldID;              // FID written for the entry
    CFieldDescribe* pFieldDescribe; // descriptor of the structure it carries
    int32_t nMinOccur;              // 0 or 1
    int32_t nMaxOccur;              // 1 or 1000
};

#endif
