#ifndef KQ_CHANNELPROTOCOL_CSESSIONCALLBACK_H
#define KQ_CHANNELPROTOCOL_CSESSIONCALLBACK_H

class CSession;

// Owner of sessions (the session factories and the user API engine).
// Thread: called on the sessions' reactor thread.
class CSessionCallback
{
public:
    virtual ~CSessionCallback() {}
    virtual void OnSessionConnected(CSession* session) = 0;
    // The session is still valid here and is deleted after the current
    // reactor turn; drop every reference to it before that.
    virtual void OnSessionDisconnected(CSession* session, int reason) = 0;
    virtual void OnSessionWarning(CSession* session, int eventId, int param) = 0;
};

#endif
