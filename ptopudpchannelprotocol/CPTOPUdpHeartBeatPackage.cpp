/*
 * Builds the fixed two-byte heartbeat datagram in a buffer the caller has already allocated, and
 * sets the package data to exactly those two bytes.
 */
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatPackage.h"

#include "datastruct/CPackageBuffer.h"

int CPTOPUdpHeartBeatPackage::MakeHeartbeat()
{
    if (m_pBuffer == nullptr || m_pBuffer->Size() < kUdpHeartbeatLength)
        return 0;
    char* start = m_pBuffer->Data();
    start[0] = kUdpHeartbeatByte0;
    start[1] = kUdpHeartbeatByte1;
    if (m_pBuffer->Size() > kUdpHeartbeatLength)
        start[2] = '\0';
    SetData(start, kUdpHeartbeatLength);
    return kUdpHeartbeatLength;
}
