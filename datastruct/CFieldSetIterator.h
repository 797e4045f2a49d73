#ifndef KQ_DATASTRUCT_CFIELDSETITERATOR_H
#define KQ_DATASTRUCT_CFIELDSETITERATOR_H

#include <cstdint>

class CFieldDescribe;

// Cursor over the fields of a byte range, all of them or those of one FID.
// Copies nothing; stops at a header fragment or a field that runs past the end.
struct CFieldSetIterator
{
    uint16_t m_nCurrentFID;
    uint16_t m_nCurrentLength;
    const CFieldDescribe* m_pFilter;
    const char* m_pEnd;
    const char* m_pNext;
    const char* m_pCurrData;

    void Init(const char* begin, const char* end);
    void InitFiltered(const char* begin, const char* end, const CFieldDescribe* filter);
    void Next();
    // Decodes the current field with the filter; its wire length, or 0.
    int Retrieve(void* structData);
    // Decodes the current field with the given descriptor; its wire length, or 0.
    int RetrieveAs(const CFieldDescribe* describe, void* structData);

    bool HasCurrent() const { return m_pCurrData != nullptr; }
};

#endif
