#ifndef KQ_UDPMDPROTOCOL_CUDPMDSESSION_H
#define KQ_UDPMDPROTOCOL_CUDPMDSESSION_H

#include "channelprotocol/CProtocolCallback.h"
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatSession.h"

#include <memory>

class CUdpMDProtocol;
class CUdpMDSessionCallback;

// A UDP market-data session: peer-to-peer UDP channel, UDP channel protocol,
// heartbeat layer (which keeps the 2-byte heartbeats) and the text-record
// layer, which hands every other datagram as one record to the callback.
// Runs on its reactor's thread.
// Thread: its reactor's thread.
class CUdpMDSession : public CProtocolCallback, public CPTOPUdpHeartBeatSession
{
public:
    // A null channel is a fatal design error.
    CUdpMDSession(CReactor* reactor, CChannel* channel);
    ~CUdpMDSession() override;

    void SetCallback(CUdpMDSessionCallback* callback) { m_pCallback = callback; }

    // A record from the session's own text-record layer goes to the
    // callback (its result is answered); anything else answers 0.
    int OnRecvPackage(CPackage* package, CProtocol* from) override;
    // 0x3001 to 0x3003 and EVENT_UDPMD_ERROR_PACKAGE are ignored; the rest
    // as any UDP session.
    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    CUdpMDProtocol* GetUdpMDProtocol() const { return m_pUdpMDProtocol.get(); }

private:
    std::unique_ptr<CUdpMDProtocol> m_pUdpMDProtocol;
    CUdpMDSessionCallback* m_pCallback; // borrowed: the session's owner
};

#endif
