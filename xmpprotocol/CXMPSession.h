#ifndef KQ_XMPPROTOCOL_CXMPSESSION_H
#define KQ_XMPPROTOCOL_CXMPSESSION_H

#include "channelprotocol/CSession.h"

#include <cstdint>

#include <memory>

class CXMPProtocol;

// Largest package of an XMP session's channel protocol.
const int XMP_SESSION_MAX_PACKAGE = 4358;
// Receive buffer of an XMP session on a stream channel: many units a read
// (176 plain order returns). A read costs a system call, and the user API
// object writes the counts of what a read delivered to its flow files once
// per read: the fewer reads a stream takes, the faster it goes; a process
// killed at any moment receives again at most one read's packages.
const int XMP_SESSION_READ_BUFFER = 131072;

// A session with an XMP layer attached on its channel protocol under
// active id 0; the layer's failure events end the session with the event
// id as reason (0x2001, 0x2002, 0x2003).
// Thread: as every session: the reactor's thread.
class CXMPSession : public CSession
{
public:
    CXMPSession(CReactor* reactor, CChannel* channel);
    ~CXMPSession() override;

    int HandleEvent(int eventId, int dwParam, void* pParam) override;
    void SetHeartbeatTimeout(uint32_t seconds);

    CXMPProtocol* GetXMPProtocol() const { return m_pXMPProtocol.get(); }

protected:
    std::unique_ptr<CXMPProtocol> m_pXMPProtocol;
};

#endif
