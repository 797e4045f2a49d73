#ifndef KQ_DATASTRUCT_CFIELDSET_H
#define KQ_DATASTRUCT_CFIELDSET_H

#include "datastruct/CPackage.h"

#include <cstdint>

class CFieldDescribe;

// A package whose data is a sequence of fields: FID (2 bytes), length N
// (2 bytes), N bytes of wire form; numbers big-endian.
// Thread: one thread at a time: the thread that fills or reads the package.
class CFieldSet : public CPackage
{
public:
    CFieldSet() {}
    ~CFieldSet() override {}

    // Appends a field header and returns the data area of length bytes, or
    // null when at least one byte of the buffer would not remain behind it.
    char* AddField(uint16_t fieldId, uint16_t length);
    // Decodes the first field of the descriptor's FID into structData and
    // returns the descriptor's wire length; 0 when there is none.
    int GetSingleField(const CFieldDescribe* describe, void* structData);
    // AddField then Pack; -1 when the package has no room.
    int AddStruct(const CFieldDescribe* describe, const void* structData);
};

#endif
