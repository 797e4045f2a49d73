#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSIONCALLBACK_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSIONCALLBACK_H

class CPTOPUdpSession;

// Owner of peer-to-peer UDP sessions (the UDP session factory).
// Thread: called on the sessions' reactor thread.
class CPTOPUdpSessionCallback
{
public:
    virtual ~CPTOPUdpSessionCallback() {}
    virtual void OnSessionConnected(CPTOPUdpSession* session) = 0;
    // The session is still valid during the call and is deleted right
    // after it; drop every reference to it here.
    virtual void OnSessionDisconnected(CPTOPUdpSession* session, int reason) = 0;
    virtual void OnSessionWarning(CPTOPUdpSession* session, int eventId, int param) = 0;
};

#endif
