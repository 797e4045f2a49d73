#include "datastruct/CFieldSetIterator.h"
#include "datastruct/CFieldDescribe.h"

void CFieldSetIterator::Init(const char* begin, const char* end)
{
    InitFiltered(begin, end, nullptr);
}

void CFieldSetIterator::InitFiltered(const char* begin, const char* end, const CFieldDescribe* filter)
{
    m_nCurrentFID = 0;
    m_nCurrentLength = 0;
    m_pFilter = filter;
    m_pNext = begin;
    m_pEnd = (begin != nullptr && end != nullptr && end > begin) ? end : begin;
    m_pCurrData = nullptr;
    Next();
}

void CFieldSetIterator::Next()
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

int CFieldSetIterator::Retrieve(void* structData)
{
    return RetrieveAs(m_pFilter, structData);
}

int CFieldSetIterator::RetrieveAs(const CFieldDescribe* describe, void* structData)
{
    if (m_pCurrData == nullptr || describe == nullptr)
        return 0;
    describe->Unpack(structData, m_pCurrData, m_nCurrentLength);
    return describe->GetStreamSize();
}
