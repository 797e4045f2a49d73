#ifndef KQ_NSPROTOCOL_CNSSESSIONCALLBACK_H
#define KQ_NSPROTOCOL_CNSSESSIONCALLBACK_H

class CNsSession;
class CPackage;

// Owner of a name-server session: gets the reply bytes as they arrive and
// learns when the session has ended.
// Thread: called on the name-server session's reactor thread.
class CNsSessionCallback
{
public:
    virtual ~CNsSessionCallback() {}
    virtual void OnNsSessionDisconnected(int reason) = 0;
    // 0 while the reply is incomplete (every byte is taken over); -1 once it
    // is complete and the session has been closed.
    virtual int OnNsPackage(CPackage* package, CNsSession* session) = 0;
};

#endif
