#ifndef KQ_WEVOPROTOCOL_CWEVOSESSION_H
#define KQ_WEVOPROTOCOL_CWEVOSESSION_H

#include "channelprotocol/CProtocolCallback.h"
#include "channelprotocol/CReadListener.h"
#include "platform/CTestHook.h"
#include "wevoprotocol/CWEVOPubEndPoint.h"
#include "xmpprotocol/CXMPSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CReactor;
class CChannel;
class CPackage;
class CProtocol;
class CReadOnlyFlow;
class CWEVOPackage;
class CWEVOProtocol;
class CCompressProtocol;
class CWEVOSessionCallback;
class CWEVOSubscriber;

// Active ids of the layers of a front session.
const int WEVO_COMPRESS_ACTIVE_ID = 2; // compression on XMP
const int WEVO_ACTIVE_ID = 1;          // WEVO on compression

// A front session: WEVO over compression over XMP over the channel.
// Sends WEVO packages directly (SendPackage) or by draining published flows,
// delivers subscribed series in sequence to subscribers and everything else
// to the session callback, tells it when the packages of a read have all
// been handed on, and turns failures into a disconnection.
// Thread: as every session: the reactor's thread; SendPackage on any thread.
class CWEVOSession : public CProtocolCallback, public CReadListener, public CXMPSession
{
public:
    CWEVOSession(CReactor* reactor, CChannel* channel);
    ~CWEVOSession() override;

    // Publishes the flow on a series from item startId. A flow that is a
    // CCachedFlow is bound to this session's reactor, so an append wakes the
    // reactor and the request goes out in the next turn.
    void Publish(CReadOnlyFlow* flow, uint16_t series, int startId);
    void Subscribe(CWEVOSubscriber* subscriber);
    void SetCallback(CWEVOSessionCallback* callback) { m_pCallback = callback; }

    // Sends at once, outside any flow; 0 or a layer's negative result. Any
    // thread may call it: sends through one session are serialised.
    int SendPackage(CWEVOPackage* package);

    // Any thread, while the owner keeps the session from being deleted:
    // publishes the flows now, on the calling thread, instead of in the
    // reactor's next turn - when the session is connected, nothing waits in
    // the send cache (bytes there go first, through the reactor's write
    // turns) and no other thread is publishing. Sequence numbers and order
    // are the end points', as in the reactor's turn. Bytes that the socket
    // did not take stay in the send cache and the reactor is woken to write
    // them, or to report the failed write. True when it published.
    bool PublishNow();

    int OnRecvPackage(CPackage* package, CProtocol* sender) override;
    // Passed on to the callback.
    void OnReadHandled() override;
    int HandleEvent(int eventId, int dwParam, void* pParam) override;
    // After the channel's own ids: when nothing waits in the send cache,
    // publish the flows (up to 40 packages each, unless another thread is
    // publishing them at this moment) and ask again.
    void GetIds(int* readId, int* writeId) override;
    // Reason 0 publishes once more; then publishing ends (a request another
    // thread appends from here on stays in its flow) and every end point is
    // deleted (and a published cached flow lets go of the reactor) before
    // the callback hears of the disconnection. Runs its effects once; on the reactor's
    // thread only (another thread goes by id through the session factory:
    // see CSession::Disconnect).
    int Disconnect(int reason) override;

    // Once the session has ended (from the disconnection callback on, on
    // the reactor's thread): the packages its publish end points took from
    // their flows whose bytes the channel did not write whole before it
    // closed, series by series in the order sent. Each is handed out once;
    // what a flow still holds was never taken and is not among them.
    void TakeUnwrittenRequests(std::vector<TPublishedRequest>* requests);

    CWEVOProtocol* GetWEVOProtocol() const { return m_pWEVOProtocol.get(); }
    CCompressProtocol* GetCompressProtocol() const { return m_pCompressProtocol.get(); }

    // Test hook (CTestHook), set before the session can be disconnected:
    // run by the disconnection between taking the published packages and
    // deleting the end points (a test holds the disconnecting thread there).
    void SetBeforeEndPointsCleared(std::function<void()> step) { m_BeforeEndPointsCleared.Set(std::move(step)); }

private:
    // Destroyed in reverse order: WEVO first, then the compression below it.
    std::unique_ptr<CCompressProtocol> m_pCompressProtocol;
    std::unique_ptr<CWEVOProtocol> m_pWEVOProtocol;
    CWEVOSessionCallback* m_pCallback; // borrowed: the session's owner
    // Taken from the end points as they are deleted at the disconnection:
    // the published packages not yet known to be written whole.
    std::vector<TPublishedRequest> m_published;
    CTestHook m_BeforeEndPointsCleared;
};

#endif
