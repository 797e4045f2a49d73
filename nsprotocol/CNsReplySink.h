#ifndef KQ_NSPROTOCOL_CNSREPLYSINK_H
#define KQ_NSPROTOCOL_CNSREPLYSINK_H

#include "nsprotocol/TNsFront.h"

// Receives what the reply parser reads, in reply order.
// Thread: called on the parser's thread.
class CNsReplySink
{
public:
    virtual ~CNsReplySink() {}
    // The first group header has arrived: the reply replaces the fronts.
    virtual void OnNsReplyStarted() = 0;
    virtual void OnNsFront(const TNsFront& front) = 0;
};

#endif
