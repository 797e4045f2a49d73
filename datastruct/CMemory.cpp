/*
 * Owns one block allocated at construction and freed at destruction, and reports its size and the
 * offset of its current position for dumps and type checks.
 */
#include "datastruct/CMemory.h"

#include "datastruct/CLogger.h"
#include "platform/FatalError.h"

#include <cstdlib>
#include <cstring>

// The file text that the reports and type checks of this class carry.
#define KQ_SOURCE_FILE "..\\..\\source\\datastruct\\CMemory"

CMemory::CMemory(int blockSize) : m_nBlockSize(blockSize), m_pBase(nullptr), m_pCurrent(nullptr)
{
    // A negative size allocates nothing and so reaches the error report; size 0 still gets one
    // byte so the base is not null.
    if (blockSize >= 0)
        m_pBase = static_cast<char*>(malloc(blockSize > 0 ? static_cast<size_t>(blockSize) : 1));
    if (m_pBase == nullptr)
        ReportRuntimeErrorAt("No enough memory", 82, KQ_SOURCE_FILE);
    m_pCurrent = m_pBase;
}

CMemory::~CMemory()
{
    CheckType("CMemory", KQ_SOURCE_FILE, 21);
    free(m_pBase);
}

int CMemory::IsA(const char* typeName) const
{
    if (strcmp(typeName, "CMemory") == 0)
        return 1;
    return CBaseObject::IsA(typeName);
}

void CMemory::Dump(CLogger* logger, int indent)
{
    CheckType("CMemory", KQ_SOURCE_FILE, 40);
    OutputIndented(logger, indent, 0, "CMemory:block_size=%d,offset=%d", m_nBlockSize, GetOffset());
}
