#ifndef KQ_WEVOPROTOCOL_CWEVOSUBENDPOINT_H
#define KQ_WEVOPROTOCOL_CWEVOSUBENDPOINT_H

class CWEVOPackage;
class CWEVOSubscriber;

// Results of CWEVOSubEndPoint::HandlePackage.
enum
{
    WEVO_SUB_DELIVERED = 0, // handed to the subscriber
    WEVO_SUB_REPEATED = 1,  // sequence number already received: dropped
    WEVO_SUB_GAP = -1,      // sequence number beyond the next expected one
    WEVO_SUB_NONE = -2      // (protocol) the series has no subscribe end point
};

// Delivers the packages of one series to its subscriber in strict sequence;
// the subscriber's received count decides what comes next.
// Thread: delivery on its protocol's reactor thread; made and deleted under the protocol's end-point lock.
class CWEVOSubEndPoint
{
public:
    explicit CWEVOSubEndPoint(CWEVOSubscriber* subscriber);
    virtual ~CWEVOSubEndPoint();
    CWEVOSubEndPoint(const CWEVOSubEndPoint&) = delete;
    CWEVOSubEndPoint& operator=(const CWEVOSubEndPoint&) = delete;

    // Sequence number count + 1: delivered. At or below the count: a repeat,
    // dropped. Above count + 1: a gap, not delivered (the caller ends the
    // session so that the reconnection resumes from the count). Both are
    // unsigned 32-bit numbers compared across their wrap at 2^32: "below"
    // is the half of the number space behind count + 1, "above" the other.
    int HandlePackage(CWEVOPackage* package);

    CWEVOSubscriber* GetSubscriber() const { return m_pSubscriber; }

private:
    CWEVOSubscriber* m_pSubscriber; // borrowed: the subscriber's owner keeps it
};

#endif
