#ifndef KQ_UDPMDPROTOCOL_CUDPMDPROTOCOL_H
#define KQ_UDPMDPROTOCOL_CUDPMDPROTOCOL_H

#include "channelprotocol/CProtocol.h"

// Event the protocol sends its event target for an invalid unit.
const int EVENT_UDPMD_ERROR_PACKAGE = 0xF001;

// The text-record layer of a UDP market-data session (active id 1 above the
// heartbeat layer): every datagram that reaches it is one record, handed as
// a CUdpMDPackage to the default receiver.
// Thread: its reactor's thread.
class CUdpMDProtocol : public CProtocol
{
public:
    explicit CUdpMDProtocol(CReactor* reactor);
    ~CUdpMDProtocol() override;

    // To the default receiver (0 whatever it answers); without one, routed
    // as any layer routes.
    int HandlePackage(CPackage* unit) override;
    int OnRecvErrorPackage(CPackage* package) override;
};

#endif
