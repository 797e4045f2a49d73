#ifndef KQ_UDPMDPROTOCOL_CUDPMDSESSIONCALLBACK_H
#define KQ_UDPMDPROTOCOL_CUDPMDSESSIONCALLBACK_H

class CUdpMDPackage;
class CUdpMDSession;

// Receiver of the text records of a UDP market-data session.
// Thread: called on the session's reactor thread.
class CUdpMDSessionCallback
{
public:
    virtual ~CUdpMDSessionCallback() {}
    // One received record; the package is valid only during the call.
    virtual int HandlePackage(CUdpMDPackage* package, CUdpMDSession* session) = 0;
};

#endif
