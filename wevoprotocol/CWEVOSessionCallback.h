#ifndef KQ_WEVOPROTOCOL_CWEVOSESSIONCALLBACK_H
#define KQ_WEVOPROTOCOL_CWEVOSESSIONCALLBACK_H

class CWEVOPackage;
class CWEVOSession;

// Receiver of every package that no subscribe end point takes, told when
// the packages of a read have all been handed on.
// Thread: called on the session's reactor thread.
class CWEVOSessionCallback
{
public:
    virtual ~CWEVOSessionCallback() {}
    // Called on the session's reactor thread; the package is valid only
    // during the call. The package is consumed whatever the result.
    virtual int HandlePackage(CWEVOPackage* package, CWEVOSession* session) = 0;
    // The packages of one read of the session's connection have all been
    // handed on (to the subscribers and to HandlePackage).
    virtual void OnReadHandled(CWEVOSession* session) { (void)session; }
};

#endif
