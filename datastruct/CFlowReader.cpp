/*
 * Walks a flow's packages by id: AttachFlow sets the start id and records the flow's phase, and
 * each GetNext copies the next package and advances only on success. A phase change restarts at id
 * 0.
 */
#include "datastruct/CFlowReader.h"
#include "datastruct/CPackage.h"
#include "datastruct/CReadOnlyFlow.h"

int CFlowReader::AttachFlow(CReadOnlyFlow* flow, int startId)
{
    m_pFlow = flow;
    m_nCommPhaseNo = flow != nullptr ? flow->GetCommPhaseNo() : 0;
    m_nNextId = startId;
    return 0;
}

int CFlowReader::GetNext(void* buffer, int length)
{
    if (m_pFlow == nullptr)
        return -1;
    uint16_t phase = m_pFlow->GetCommPhaseNo();
    // A new phase renumbers its packages from 0, so the old position no longer points at the same
    // package.
    if (phase != m_nCommPhaseNo) {
        m_nCommPhaseNo = phase;
        m_nNextId = 0;
    }
    if (m_nNextId >= m_pFlow->GetCount())
        return -1;
    int result = m_pFlow->Get(m_nNextId, buffer, length);
    if (result >= 0)
        m_nNextId++;
    return result;
}

bool CFlowReader::GetNextPackage(CPackage* package)
{
    int length = GetNext(package->Address(), package->Length());
    if (length < 0)
        return false;
    package->Truncate(length);
    package->ValidPackage();
    return true;
}
