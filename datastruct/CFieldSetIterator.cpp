/*
 * Starts an unfiltered walk, and decodes the current field through a descriptor's Unpack, passing
 * the field's wire length.
 */
#include "datastruct/CFieldSetIterator.h"

void CFieldSetIterator::Init(const char* begin, const char* end)
{
    InitFiltered(begin, end, nullptr);
}

int CFieldSetIterator::Retrieve(void* structData)
{
    return RetrieveAs(m_pFilter, structData);
}

int CFieldSetIterator::RetrieveAs(const CFieldDescribe* describe, void* structData)
{
    // With no current field or no descriptor, nothing is written.
    if (m_pCurrData == nullptr || describe == nullptr)
        return 0;
    describe->Unpack(structData, m_pCurrData, m_nCurrentLength);
    return describe->GetStreamSize();
}
