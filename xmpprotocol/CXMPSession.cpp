/*
 * Builds an XMP session by stacking a heartbeat-keeping XMP layer on the session's channel
 * protocol, then ends the session on that layer's fatal events.
 */
#include "xmpprotocol/CXMPSession.h"

#include "channelprotocol/CChannelProtocol.h"
#include "xmpprotocol/CXMPProtocol.h"

CXMPSession::CXMPSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, channel, XMP_SESSION_MAX_PACKAGE, XMP_SESSION_READ_BUFFER)
{
    m_pXMPProtocol.reset(new CXMPProtocol(reactor));
    m_pXMPProtocol->AttachLower(m_pChannelProtocol.get(), 0);
    // Events from the layer now reach HandleEvent below.
    m_pXMPProtocol->SetEventTarget(this);
}

CXMPSession::~CXMPSession() = default;

int CXMPSession::HandleEvent(int eventId, int dwParam, void* pParam)
{
    switch (eventId) {
    case EVENT_HEARTBEAT_TIMEOUT:
    case EVENT_HEARTBEAT_SEND_FAILED:
    case EVENT_ERROR_PACKAGE:
        Disconnect(eventId);
        return 0;
    default:
        // Every other event, including the heartbeat warning, goes to the base session's handling.
        return CSession::HandleEvent(eventId, dwParam, pParam);
    }
}

void CXMPSession::SetHeartbeatTimeout(uint32_t seconds)
{
    m_pXMPProtocol->SetHeartbeatTimeout(seconds);
}
