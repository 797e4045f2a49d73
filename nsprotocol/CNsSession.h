#ifndef KQ_NSPROTOCOL_CNSSESSION_H
#define KQ_NSPROTOCOL_CNSSESSION_H

#include "channelprotocol/CProtocolCallback.h"
#include "channelprotocol/CSession.h"

#include <memory>

class CNsProtocol;
class CNsSessionCallback;

// Largest package of a name-server session (its receive buffer).
const int NS_SESSION_MAX_PACKAGE = 4096;

// A session to a name server: one header-less layer on the channel
// protocol, no heartbeat. Received bytes go to the callback as they come.
// Thread: as every session: the reactor's thread; Send on any thread under the send lock.
class CNsSession : public CSession, public CProtocolCallback
{
public:
    CNsSession(CReactor* reactor, CChannel* channel);
    ~CNsSession() override;

    // Tells the callback (when set), then disconnects as every session does.
    int Disconnect(int reason) override;
    int OnRecvPackage(CPackage* package, CProtocol* sender) override;

    void SetNsCallback(CNsSessionCallback* callback) { m_pNsCallback = callback; }
    // The package goes out unchanged; 0 or a negative send result.
    int Send(CPackage* package);

private:
    std::unique_ptr<CNsProtocol> m_pNsProtocol;
    CNsSessionCallback* m_pNsCallback; // borrowed: the session factory
};

#endif
