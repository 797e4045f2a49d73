/*
 * Reads and writes the 2-byte compression header, active id then method, at the front of the data:
 * it is taken off received units and put in front of data being sent.
 */
#include "compressprotocol/CCompressPackage.h"

CCompressPackage::CCompressPackage()
{
    m_header.ActiveID = 0;
    m_header.Method = COMPRESS_METHOD_NONE;
}

int CCompressPackage::ValidPackage()
{
    int held = Length();
    if (held < COMPRESS_HEADER_LENGTH)
        return -1;
    m_header.ActiveID = static_cast<uint8_t>(m_pHead[0]);
    m_header.Method = static_cast<uint8_t>(m_pHead[1]);
    Pop(COMPRESS_HEADER_LENGTH);
    // The length counted before the header was taken off: 10 bytes held gives 10.
    return held;
}

int CCompressPackage::MakePackage()
{
    char* p = Push(COMPRESS_HEADER_LENGTH);
    if (p == nullptr)
        return -1;
    p[0] = static_cast<char>(m_header.ActiveID);
    p[1] = static_cast<char>(m_header.Method);
    return 0;
}
