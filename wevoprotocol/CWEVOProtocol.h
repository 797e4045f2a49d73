#ifndef KQ_WEVOPROTOCOL_CWEVOPROTOCOL_H
#define KQ_WEVOPROTOCOL_CWEVOPROTOCOL_H

#include "channelprotocol/CProtocol.h"
#include "datastruct/CHashMap.h"
#include "platform/CMutex.h"

#include <cstdint>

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
// The end-point tables are guarded by a lock of their own, held while a
// package is delivered to an end point and while end points publish, so an
// owner that disconnects from another thread never deletes an end point
// that the reactor thread is using.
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
    // bucket order (dialog before query).
    void PublishAll();
    // As PublishAll, unless another thread is publishing or changing the
    // end points right now (that one sends what the flows hold, or the
    // reactor, woken by the append, does): false then.
    bool TryPublishAll();
    // Deletes every end point and empties both tables.
    void ClearEndPoints();
    // Every published flow that is a cached flow tied to the reactor lets
    // go of it (the flows must still exist).
    void UntieCachedFlows(CEventDispatcher* reactor);

    int HandlePackage(CPackage* package) override;
    int OnRecvErrorPackage(CPackage* package) override;

    CSubEndPointMap* GetSubEndPoints() { return &m_subEndPoints; }
    CPubEndPointMap* GetPubEndPoints() { return &m_pubEndPoints; }

private:
    CMutex m_endPointLock;
    CSubEndPointMap m_subEndPoints;
    CPubEndPointMap m_pubEndPoints;
};

#endif
