/*
 * Stacks the text-record layer on the heartbeat layer, with this session as its receiver and event
 * target, so records reach the callback and the layer's events return here.
 */
#include "udpmdprotocol/CUdpMDSession.h"

#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatProtocol.h"
#include "udpmdprotocol/CUdpMDPackage.h"
#include "udpmdprotocol/CUdpMDProtocol.h"
#include "udpmdprotocol/CUdpMDSessionCallback.h"

CUdpMDSession::CUdpMDSession(CReactor* reactor, CChannel* channel)
    : CPTOPUdpHeartBeatSession(reactor, channel), m_pCallback(nullptr)
{
    m_pUdpMDProtocol.reset(new CUdpMDProtocol(reactor));
    m_pUdpMDProtocol->AttachLower(m_pHeartBeatProtocol.get(), 1);
    m_pUdpMDProtocol->SetDefaultReceiver(this);
    m_pUdpMDProtocol->SetEventTarget(this);
}

CUdpMDSession::~CUdpMDSession() = default;

int CUdpMDSession::OnRecvPackage(CPackage* package, CProtocol* from)
{
    // Packages from any other protocol, or arriving before SetCallback, are dropped; the cast
    // holds because this layer builds CUdpMDPackage units.
    if (from != m_pUdpMDProtocol.get() || m_pCallback == nullptr)
        return 0;
    return m_pCallback->HandlePackage(static_cast<CUdpMDPackage*>(package), this);
}

int CUdpMDSession::HandleEvent(int eventId, int dwParam, void* pParam)
{
    // Answering 0 keeps these events away from the base session's handling.
    if ((eventId >= 0x3001 && eventId <= EVENT_UDP_ERROR_PACKAGE) || eventId == EVENT_UDPMD_ERROR_PACKAGE)
        return 0;
    return CPTOPUdpHeartBeatSession::HandleEvent(eventId, dwParam, pParam);
}
