#ifndef KQ_WEVOPROTOCOL_CWEVOSUBSCRIBER_H
#define KQ_WEVOPROTOCOL_CWEVOSUBSCRIBER_H

#include <cstdint>

class CWEVOPackage;

// Follower of one sequence series (topic). The session hands it the
// packages of its series strictly in sequence: the next one delivered
// always carries GetReceivedCount() + 1.
// Thread: called on the session's reactor thread.
class CWEVOSubscriber
{
public:
    virtual ~CWEVOSubscriber() {}
    // A new communication phase number (called by the owner, not the framework).
    virtual void SetCommPhaseNo(uint16_t commPhaseNo) = 0;
    virtual uint16_t GetSequenceSeries() = 0;
    // Packages of the series received so far: an unsigned 32-bit count,
    // passed in an int of the same bits.
    virtual int GetReceivedCount() = 0;
    // One package of the series, in sequence; valid only during the call.
    // The result is not used.
    virtual int HandleMessage(CWEVOPackage* package) = 0;
};

#endif
