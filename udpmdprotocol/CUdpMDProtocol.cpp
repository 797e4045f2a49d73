/*
 * Hands every record this layer receives to its default receiver, falling back to the base routing
 * without one, and turns invalid units into an event.
 */
#include "udpmdprotocol/CUdpMDProtocol.h"

#include "udpmdprotocol/CUdpMDPackage.h"

CUdpMDProtocol::CUdpMDProtocol(CReactor* reactor) : CProtocol(reactor, 0, new CUdpMDPackage(), new CUdpMDPackage())
{
}

CUdpMDProtocol::~CUdpMDProtocol()
{
}

int CUdpMDProtocol::HandlePackage(CPackage* unit)
{
    if (m_pDefaultReceiver == nullptr)
        return CProtocol::HandlePackage(unit);
    m_pDefaultReceiver->OnRecvPackage(unit, this);
    return 0;
}

int CUdpMDProtocol::OnRecvErrorPackage(CPackage* package)
{
    (void)package;
    // The event carries no parameter, and the session that is this layer's event target drops it.
    NotifyEventTarget(EVENT_UDPMD_ERROR_PACKAGE, 0);
    return 0;
}
