#ifndef KQ_DATASTRUCT_CFLOWREADER_H
#define KQ_DATASTRUCT_CFLOWREADER_H

#include <cstdint>

class CReadOnlyFlow;
class CPackage;

// Cursor over a flow; restarts at id 0 when the flow's phase changes.
// Thread: one reading thread; the flow it reads guards itself.
class CFlowReader
{
public:
    CFlowReader() : m_pFlow(nullptr), m_nCommPhaseNo(0), m_nNextId(0) {}
    virtual ~CFlowReader() {}

    int AttachFlow(CReadOnlyFlow* flow, int startId);
    // Next package into the buffer: its length, or -1.
    int GetNext(void* buffer, int length);
    // Next package into the package's data range; false when none.
    bool GetNextPackage(CPackage* package);

    int GetId() const { return m_nNextId; }

    CReadOnlyFlow* m_pFlow; // borrowed: the flow read, owned by whoever attached it
    uint16_t m_nCommPhaseNo;
    int m_nNextId;
};

#endif
