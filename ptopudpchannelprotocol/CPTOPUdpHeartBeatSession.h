#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPHEARTBEATSESSION_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPHEARTBEATSESSION_H

#include "ptopudpchannelprotocol/CPTOPUdpSession.h"

#include <memory>

class CPTOPUdpHeartBeatProtocol;

// Largest datagram a heartbeat session reads.
const int kUdpHeartbeatSessionMaxPackage = 1024;

// A peer-to-peer UDP session with the heartbeat layer on its channel
// protocol (under active id 0). The heartbeat starts disabled.
// Thread: as every UDP session: its reactor's thread.
class CPTOPUdpHeartBeatSession : public CPTOPUdpSession
{
public:
    CPTOPUdpHeartBeatSession(CReactor* reactor, CChannel* channel);
    ~CPTOPUdpHeartBeatSession() override;

    // 0x3001 to 0x3003 are ignored; the rest as any UDP session.
    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    void EnableHeartbeat(bool on);
    CPTOPUdpHeartBeatProtocol* GetHeartBeatProtocol() const { return m_pHeartBeatProtocol.get(); }

protected:
    std::unique_ptr<CPTOPUdpHeartBeatProtocol> m_pHeartBeatProtocol;
};

#endif
