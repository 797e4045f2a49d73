#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPCHANNELPACKAGE_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPCHANNELPACKAGE_H

#include "datastruct/CPackage.h"

class CChannel;

// Receive buffer of a peer-to-peer UDP channel protocol: exactly size bytes
// without header reserve; holds one datagram at a time.
// Thread: one thread at a time: the reactor's thread that reads the channel.
class CPTOPUdpChannelPackage : public CPackage
{
public:
    explicit CPTOPUdpChannelPackage(int size);
    ~CPTOPUdpChannelPackage() override;

    // Empties the package and reads one datagram into the whole buffer.
    // Returns the channel's read result: the datagram's length (the data
    // range then covers it), 0 for nothing, negative for a failure.
    int ReadFromChannel(CChannel* channel);

    int GetSize() const { return m_nSize; }

private:
    int m_nSize;
};

#endif
