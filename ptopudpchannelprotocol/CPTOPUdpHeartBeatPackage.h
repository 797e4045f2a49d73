#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPHEARTBEATPACKAGE_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPHEARTBEATPACKAGE_H

#include "datastruct/CPackage.h"

// The 2-byte heartbeat datagram of a peer-to-peer UDP link.
const char kUdpHeartbeatByte0 = 0x60;
const char kUdpHeartbeatByte1 = 0x7E;
const int kUdpHeartbeatLength = 2;

// Package of the UDP heartbeat layer (active id 1); takes any datagram
// whole as one unit.
// Thread: one thread at a time: the thread that fills or reads the package.
class CPTOPUdpHeartBeatPackage : public CPackage
{
public:
    int GetActiveID() override { return 1; }
    // Writes the two heartbeat bytes at the start of the buffer (a zero byte
    // follows outside the data range when there is room) and returns 2; 0
    // without a buffer of at least 2 bytes.
    virtual int MakeHeartbeat();
};

#endif
