#ifndef KQ_WEVOPROTOCOL_CWEVOPUBENDPOINT_H
#define KQ_WEVOPROTOCOL_CWEVOPUBENDPOINT_H

#include "datastruct/CFlowReader.h"

#include <cstdint>

class CReadOnlyFlow;
class CWEVOProtocol;
class CWEVOPackage;

// Most packages a publish end point sends in one turn.
const int WEVO_PUBLISH_BATCH = 40;
// Content capacity and header room of the end point's package.
const int WEVO_PUBLISH_CONTENT = 4000;
const int WEVO_PUBLISH_RESERVE = 1000;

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
};

#endif
