/*
 * Reads one datagram from a channel into a fixed-size package buffer and sets the data range to
 * what was read.
 */
#include "ptopudpchannelprotocol/CPTOPUdpChannelPackage.h"

#include "datastruct/CPackageBuffer.h"
#include "network/CChannel.h"

CPTOPUdpChannelPackage::CPTOPUdpChannelPackage(int size) : m_nSize(size > 0 ? size : 0)
{
    AllocateMax(m_nSize, 0);
}

CPTOPUdpChannelPackage::~CPTOPUdpChannelPackage()
{
}

int CPTOPUdpChannelPackage::ReadFromChannel(CChannel* channel)
{
    char* start = m_pBuffer->Data();
    // The package is emptied first, so a failed or empty read leaves no stale datagram in the data
    // range.
    SetData(start, 0);
    int result = channel->Read(m_nSize, start);
    // A read result above m_nSize is clamped to m_nSize.
    if (result > 0)
        SetData(start, result <= m_nSize ? result : m_nSize);
    return result;
}
