#ifndef KQ_CHANNELPROTOCOL_CPROTOCOLCALLBACK_H
#define KQ_CHANNELPROTOCOL_CPROTOCOLCALLBACK_H

class CPackage;
class CProtocol;

// Receiver of the units a protocol layer hands up: the upper layers and the
// sessions that sit on top of a stack.
// Thread: called on the thread of the layer that hands the unit up: its reactor's thread.
class CProtocolCallback
{
public:
    virtual ~CProtocolCallback() {}
    // A unit arrives from the protocol sender. A negative result stops the
    // processing of received data in every layer below; the unit stays
    // unconsumed and is offered again at the next input.
    virtual int OnRecvPackage(CPackage* package, CProtocol* sender) = 0;
};

#endif
