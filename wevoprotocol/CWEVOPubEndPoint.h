#ifndef KQ_WEVOPROTOCOL_CWEVOPUBENDPOINT_H
#define KQ_WEVOPROTOCOL_CWEVOPUBENDPOINT_H

#include "datastruct/CFlowReader.h"

#include <cstdint>
#include <deque>
#include <vector>

class CChannelProtocol;
class CReadOnlyFlow;
class CWEVOProtocol;
class CWEVOPackage;

// Most packages a publish end point sends in one turn.
const int WEVO_PUBLISH_BATCH = 40;
// Content capacity and header room of the end point's package.
const int WEVO_PUBLISH_CONTENT = 4000;
const int WEVO_PUBLISH_RESERVE = 1000;

// A package that a publish end point took from its flow: its series, its
// request identifier, and where its last byte lies in the channel's stream
// (kNeverQueued: it never reached the channel).
struct TPublishedRequest
{
    static const uint64_t kNeverQueued = UINT64_MAX;
    uint16_t nSeries;
    uint32_t nRequestID;
    uint64_t nStreamEnd;
};

// Sends the items of a flow (each a whole WEVO package) on one series:
// item k goes out with sequence number k + 1.
// Thread: any thread, under its protocol's end-point lock.
class CWEVOPubEndPoint
{
public:
    CWEVOPubEndPoint(CReadOnlyFlow* flow, uint16_t series, int startId, CWEVOProtocol* protocol);
    virtual ~CWEVOPubEndPoint();
    // Owns its package: not copied.
    CWEVOPubEndPoint(const CWEVOPubEndPoint&) = delete;
    CWEVOPubEndPoint& operator=(const CWEVOPubEndPoint&) = delete;

    // Sends up to 40 packages; returns how many were sent.
    int PublishPackages();
    // The packages taken from the flow whose bytes may not all be written
    // to the channel yet, oldest first, moved to the end of requests.
    // Only known with a channel below (see CWEVOProtocol::SetChannelProtocol).
    void TakePublished(std::vector<TPublishedRequest>* requests);
    // The next item to send is startId.
    void MoveTo(int startId);

    uint16_t GetSequenceSeries() const { return m_nSequenceSeries; }
    // The package each item is read into and sent from (reused).
    const CWEVOPackage* GetPackage() const { return m_pPackage; }
    // Whether each item is wiped from the package once sent: so for a flow
    // that wipes its own released packages (they may carry passwords).
    bool IsWipeAfterSend() const { return m_bWipeAfterSend; }
    CReadOnlyFlow* GetFlow() const { return m_pFlow; }
    int GetNextId() const { return m_reader.GetId(); }

private:
    uint16_t m_nSequenceSeries;
    CReadOnlyFlow* m_pFlow;     // borrowed: the publisher's flow
    CWEVOProtocol* m_pProtocol; // borrowed: the protocol that owns this end point
    CWEVOPackage* m_pPackage;   // one reference, released in the destructor
    CFlowReader m_reader;
    bool m_bWipeAfterSend;
    // Taken from the flow and possibly not yet written whole: an item goes
    // once the channel has written its last byte. Publishing starts only
    // when nothing waits in the send cache, so this holds about one batch.
    std::deque<TPublishedRequest> m_published;
};

#endif
