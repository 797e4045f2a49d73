/*
 * Session that stacks the heartbeat protocol on its UDP channel protocol and absorbs the heartbeat
 * layer's events. The heartbeat timer stays off until EnableHeartbeat is called.
 */
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatSession.h"

#include "ptopudpchannelprotocol/CPTOPUdpChannelProtocol.h"
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatProtocol.h"

CPTOPUdpHeartBeatSession::CPTOPUdpHeartBeatSession(CReactor* reactor, CChannel* channel)
    : CPTOPUdpSession(reactor, channel, kUdpHeartbeatSessionMaxPackage)
{
    m_pHeartBeatProtocol.reset(new CPTOPUdpHeartBeatProtocol(reactor));
    m_pHeartBeatProtocol->AttachLower(m_pChannelProtocol.get(), 0);
    m_pHeartBeatProtocol->SetEventTarget(this);
}

// Derived members are destroyed before the base destructor runs, so the heartbeat protocol is gone
// before the channel protocol it is attached to.
CPTOPUdpHeartBeatSession::~CPTOPUdpHeartBeatSession() = default;

int CPTOPUdpHeartBeatSession::HandleEvent(int eventId, int dwParam, void* pParam)
{
    if (eventId >= 0x3001 && eventId <= EVENT_UDP_ERROR_PACKAGE)
        return 0;
    return CPTOPUdpSession::HandleEvent(eventId, dwParam, pParam);
}

void CPTOPUdpHeartBeatSession::EnableHeartbeat(bool on)
{
    m_pHeartBeatProtocol->EnableHeartbeat(on);
}
