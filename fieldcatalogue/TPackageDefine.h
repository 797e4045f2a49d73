#ifndef KQ_FIELDCATALOGUE_TPACKAGEDEFINE_H
#define KQ_FIELDCATALOGUE_TPACKAGEDEFINE_H

#include <cstdint>

struct TPackageFieldDefine;

// One package definition: the fields that a package of one TID carries.
// Thread: immutable tables, built into the library; any thread.
struct TPackageDefine
{
    uint32_t nTID;
    int32_t nFieldCount;                // entries in the field list
    TPackageFieldDefine* pFieldDefines; // the first of nFieldCount entries
};

// The table of package definitions (generated), static data that lives as
// long as the library.
const int kPackageDefineCount = 948;
extern TPackageDefine PackageDefineTable[kPackageDefineCount];

#endif
