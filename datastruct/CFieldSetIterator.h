#ifndef KQ_DATASTRUCT_CFIELDSETITERATOR_H
#define KQ_DATASTRUCT_CFIELDSETITERATOR_H

#include "datastruct/CFieldDescribe.h"

#include <cstdint>

// Cursor over the fields of a byte range, all of them or those of one FID.
// Copies nothing; stops at a header fragment or a field that runs past the end.
// Thread: the thread that made it; it reads bytes it does not own.
struct CFieldSetIterator
{
    uint16_t m_nCurrentFID;
    uint16_t m_nCurrentLength;
    const CFieldDescribe* m_pFilter;
    const char* m_pEnd;
    const char* m_pNext;
    const char* m_pCurrData;

    void Init(const char* begin, const char* end);
    // Inline: a package is walked once per row on every receive.
    inline void InitFiltered(const char* begin, const char* end, const CFieldDescribe* filter);
    inline void Next();
    // Decodes the current field with the filter; its wire length, or 0.
    int Retrieve(void* structData);
    // Decodes the current field with the given descriptor; its wire length, or 0.
    int RetrieveAs(const CFieldDescribe* describe, void* structData);

    bool HasCurrent() const { return m_pCurrData != nullptr; }
};

inline void CFieldSetIterator::InitFiltered(const char* begin, const char* end, const CFieldDescribe* filter)
{
    m_nCurrentFID = 0;
    m_nCurrentLength = 0;
    m_pFilter = filter;
    m_pNext = begin;
    m_pEnd = (begin != nullptr && end != nullptr && end > begin) ? end : begin;
    m_pCurrData = nullptr;
    Next();
}

inline void CFieldSetIterator::Next()
{
    m_pCurrData = nullptr;
    for (;;) {
        if (m_pEnd - m_pNext < 4)
            return;
        const unsigned char* header = reinterpret_cast<const unsigned char*>(m_pNext);
        m_nCurrentFID = static_cast<uint16_t>((header[0] << 8) | header[1]);
        m_nCurrentLength = static_cast<uint16_t>((header[2] << 8) | header[3]);
        m_pNext += 4;
        // A field whose data runs past the end ends the iteration for good.
        if (m_pEnd - m_pNext < m_nCurrentLength) {
            m_pNext = m_pEnd;
            return;
        }
        const char* data = m_pNext;
        m_pNext += m_nCurrentLength;
        if (m_pFilter == nullptr || m_nCurrentFID == m_pFilter->GetFieldID()) {
            m_pCurrData = data;
            return;
        }
    }
}

#endif
