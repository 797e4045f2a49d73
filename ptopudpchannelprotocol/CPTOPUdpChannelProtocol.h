#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPCHANNELPROTOCOL_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPCHANNELPROTOCOL_H

#include "channelprotocol/CChannelProtocol.h"
#include "channelprotocol/CProtocol.h"
#include "platform/CMutex.h"
#include "ptopudpchannelprotocol/CPTOPUdpChannelPackage.h"

class CChannel;

// Bottom of a peer-to-peer UDP stack: reads one datagram per input event and
// hands it up under active id 0; every package pushed from above goes out at
// once as one datagram. No send cache, no timer. Its mutex is the send lock
// of the stack, so sends from several threads do not interleave.
// Thread: HandleInput on the reactor's thread; Push on any thread under its mutex.
class CPTOPUdpChannelProtocol : public CProtocol
{
public:
    // channel: not owned. maxPackage: the largest datagram that can be read.
    CPTOPUdpChannelProtocol(CReactor* reactor, CChannel* channel, int maxPackage);
    ~CPTOPUdpChannelProtocol() override;

    // One datagram with one write: 0 when written whole, else -1.
    int Push(CPackage* package, CProtocol* upper) override;

    // Reads one datagram. A failed read sends EVENT_CHANNEL_READ_FAILED to
    // the event target and answers -1 (the target may have deleted this
    // protocol by then); nothing read answers 0; a datagram is routed up.
    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;
    // Read id: the socket while the channel is available; write id: 0.
    void GetIds(int* readId, int* writeId) override;

    CChannel* GetChannel() const { return m_pChannel; }
    CPTOPUdpChannelPackage* GetChannelPackage() { return &m_channelPackage; }
    CMutex* GetMutex() { return &m_mutex; }

private:
    CMutex m_mutex;
    CChannel* m_pChannel; // borrowed: owned by the session
    CPTOPUdpChannelPackage m_channelPackage;
};

#endif
