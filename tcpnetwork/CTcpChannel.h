#ifndef KQ_TCPNETWORK_CTCPCHANNEL_H
#define KQ_TCPNETWORK_CTCPCHANNEL_H

#include "network/CChannel.h"

// A channel on a connected TCP socket (IPv4 or IPv6). The constructor makes
// the socket non-blocking; sends never raise SIGPIPE.
// Thread: as a channel: reads on the reactor's thread, writes under the stack's send lock.
class CTcpChannel : public CChannel
{
public:
    explicit CTcpChannel(int socket);
    ~CTcpChannel() override;

    // The peer's address as text (no port); empty when there is no peer.
    // Each call overwrites the text of the previous one.
    const char* GetRemoteName() override;
    // recv on a stream socket returns what the socket holds, up to the room.
    bool ShortReadDrains() override { return true; }

protected:
    int ReadImp(int length, char* buffer) override;
    int WriteImp(int length, const char* data) override;
    bool Available() override { return true; }
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return true; }

private:
    char m_remoteName[66];
};

#endif
