#ifndef KQ_DATASTRUCT_CMEMORY_H
#define KQ_DATASTRUCT_CMEMORY_H

#include "datastruct/CBaseObject.h"

// A fixed memory block.
// Thread: one thread at a time.
class CMemory : public CBaseObject
{
public:
    explicit CMemory(int blockSize);
    ~CMemory() override;
    // Owns its block: not copied.
    CMemory(const CMemory&) = delete;
    CMemory& operator=(const CMemory&) = delete;
    int IsA(const char* typeName) const override;
    void Dump(CLogger* logger, int indent) override;
    const char* GetType() const override { return "CMemory"; }

    int GetBlockSize() const { return m_nBlockSize; }
    int GetOffset() const { return static_cast<int>(m_pCurrent - m_pBase); }

private:
    int m_nBlockSize;
    char* m_pBase;    // owned: malloc'd, freed in the destructor
    char* m_pCurrent; // inside m_pBase
};

extern CMemory g_Memory;

#endif
