#ifndef KQ_NSPROTOCOL_CNSPROTOCOL_H
#define KQ_NSPROTOCOL_CNSPROTOCOL_H

#include "channelprotocol/CProtocol.h"

// The header-less layer of a name-server session: every byte range the
// channel protocol hands up goes to the default receiver as one unit, and a
// package is sent unchanged.
// Thread: receipt on the reactor's thread; sends on any thread under the stack's send lock.
class CNsProtocol : public CProtocol
{
public:
    explicit CNsProtocol(CReactor* reactor);
    ~CNsProtocol() override;
};

#endif
