#ifndef KQ_WEVOPROTOCOL_CWEVOPROTOCOL_H
#define KQ_WEVOPROTOCOL_CWEVOPROTOCOL_H

#include "channelprotocol/CProtocol.h"
#include "datastruct/CHashMap.h"
#include "platform/CMutex.h"
#include "wevoprotocol/CWEVOPubEndPoint.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CChannelProtocol;
class CReactor;
class CReadOnlyFlow;
class CWEVOSubscriber;
class CEventDispatcher;
class CWEVOPubEndPoint;
class CWEVOSubEndPoint;

// Events of the WEVO layer to its event target (the session).
// A received unit is not one well-formed package.
const int EVENT_WEVO_ERROR_PACKAGE = 0xA001;
// A package on a subscribed series left a gap in the sequence numbers.
const int EVENT_WEVO_SEQUENCE_GAP = 0xA002;

// Buckets of the end-point tables.
const int WEVO_ENDPOINT_BUCKETS = 53;

// Top layer of a front session: routes each received package by its
// sequence series to the subscribe end point of the series, else to the
// default receiver, and keeps the publish end points that send flows.
//
// The end-point tables are guarded by a lock of their own, held while end
// points publish and while the reactor thread looks up the end point of a
// received package (or finds the subscribe table unchanged since its last
// lookup); the package is delivered without it. End points are deleted
// only on the reactor thread, so the one it delivers to stays.
// Thread: receipt and publishing on the reactor's thread; the end-point tables on any thread under their lock.
class CWEVOProtocol : public CProtocol
{
public:
    typedef CHashMap<unsigned short, CWEVOSubEndPoint*, HashInt> CSubEndPointMap;
    typedef CHashMap<unsigned short, CWEVOPubEndPoint*, HashInt> CPubEndPointMap;

    explicit CWEVOProtocol(CReactor* reactor);
    ~CWEVOProtocol() override;

    // Makes sure the series has a publish end point, and moves its reader to
    // startId. A series published before keeps its first flow.
    void Publish(CReadOnlyFlow* flow, uint16_t series, int startId);
    // Makes sure the subscriber's series has a subscribe end point; the
    // first subscriber of a series keeps it.
    void Subscribe(CWEVOSubscriber* subscriber);
    // Every publish end point sends up to 40 packages, series in ascending
    // bucket order (dialog before query); nothing once the published
    // packages have been taken (TakePublished).
    void PublishAll();
    // As PublishAll, unless another thread is publishing or changing the
    // end points right now (that one sends what the flows hold, or the
    // reactor, woken by the append, does): false then.
    bool TryPublishAll();
    // Deletes every end point and empties both tables.
    void ClearEndPoints();
    // The packages that the publish end points took from their flows and
    // the channel may not have written whole yet, series by series in
    // ascending bucket order, each series oldest first; each is handed out
    // once. In the same hold of the end-point lock publishing ends for
    // good: no end point takes a package from its flow after this, so a
    // package is either among those handed out, written whole, or still in
    // its flow.
    void TakePublished(std::vector<TPublishedRequest>* requests);
    // The channel layer at the bottom of the stack (borrowed; null: none),
    // whose byte counts tell which published packages were written whole.
    // Set before anything is published.
    void SetChannelProtocol(CChannelProtocol* channel) { m_pChannelProtocol = channel; }
    CChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol; }
    // Every published flow that is a cached flow tied to the reactor lets
    // go of it (the flows must still exist).
    void UntieCachedFlows(CEventDispatcher* reactor);

    int OnRecvPackage(CPackage* package, CProtocol* sender) override;
    int HandlePackage(CPackage* package) override;
    int OnRecvErrorPackage(CPackage* package) override;

    CSubEndPointMap* GetSubEndPoints() { return &m_subEndPoints; }
    CPubEndPointMap* GetPubEndPoints() { return &m_pubEndPoints; }

private:
    // The receive loop over the window, for what is not one whole package.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    int ReceiveAll(CPackage* package);

    // The subscribe end point of a series (null: none), looked up under the
    // lock only when the series differs from the last one looked up or the
    // table changed since: market data arrives in long runs of one series.
    CWEVOSubEndPoint* FindSubEndPoint(uint16_t series)
    {
        // A version unchanged since the last lookup means the table holds
        // the same end points: one added from another thread after this load
        // is seen with the next package, as if it had come just after this
        // one.
        if (m_bLastValid && series == m_nLastSeries &&
            m_nSubTableVersion.load(std::memory_order_acquire) == m_nLastVersion)
            return m_pLastEndPoint;
        return LookUpSubEndPoint(series);
    }
    // The lookup under the lock, remembered for the next package.
    CWEVOSubEndPoint* LookUpSubEndPoint(uint16_t series);

    CMutex m_endPointMutex;
    // Set by TakePublished (under the lock): nothing is published any more.
    bool m_bPublishingEnded = false;
    CChannelProtocol* m_pChannelProtocol = nullptr;
    // The end points are owned here and deleted by ClearEndPoints (the map
    // hands its values out by copy, so it holds plain pointers).
    CSubEndPointMap m_subEndPoints;
    CPubEndPointMap m_pubEndPoints;
    // Raised (under the lock) by every change of the subscribe table.
    std::atomic<uint32_t> m_nSubTableVersion{0};
    // The last lookup, touched on the reactor thread only.
    uint32_t m_nLastVersion = 0;
    uint16_t m_nLastSeries = 0;
    bool m_bLastValid = false;
    CWEVOSubEndPoint* m_pLastEndPoint = nullptr;
};

#endif
