/*
 * Writes fields at the package tail, and reads back the first field of a descriptor's FID by
 * walking the package bytes with a filtered iterator.
 */
#include "datastruct/CFieldSet.h"
#include "datastruct/CFieldDescribe.h"
#include "datastruct/CFieldSetIterator.h"

char* CFieldSet::AddField(uint16_t fieldId, uint16_t length)
{
    // At least one byte of the buffer must remain behind the new field.
    if (4 + static_cast<int>(length) >= GetTailRoom())
        return nullptr;
    // The header is the FID then the length, each with its high byte first, so FID 0x0102 becomes
    // the bytes 01 02.
    unsigned char* header = reinterpret_cast<unsigned char*>(m_pTail);
    header[0] = static_cast<unsigned char>(fieldId >> 8);
    header[1] = static_cast<unsigned char>(fieldId);
    header[2] = static_cast<unsigned char>(length >> 8);
    header[3] = static_cast<unsigned char>(length);
    char* data = m_pTail + 4;
    m_pTail = data + length;
    return data;
}

int CFieldSet::GetSingleField(const CFieldDescribe* describe, void* structData)
{
    CFieldSetIterator it;
    it.InitFiltered(Address(), GetEnd(), describe);
    return it.Retrieve(structData);
}

int CFieldSet::AddStruct(const CFieldDescribe* describe, const void* structData)
{
    int size = describe->GetStreamSize();
    // The length must fit the 16-bit header field; without this check a size of 70000 would be cut
    // short by the cast.
    if (size < 0 || size > 0xFFFF)
        return -1;
    char* area = AddField(describe->GetFieldID(), static_cast<uint16_t>(size));
    if (area == nullptr)
        return -1;
    describe->Pack(structData, area);
    return 0;
}
