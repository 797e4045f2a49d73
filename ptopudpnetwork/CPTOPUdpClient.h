#ifndef KQ_PTOPUDPNETWORK_CPTOPUDPCLIENT_H
#define KQ_PTOPUDPNETWORK_CPTOPUDPCLIENT_H

#include "network/CClientBase.h"

#include "platform/SocketApi.h"

// Opens an unbound, unconnected IPv4 UDP socket for one remote end (the
// service name's host and port) and returns a channel on it. The first send
// picks the local port. Proxy parts of a service name are not used.
// Thread: the calling thread.
class CPTOPUdpClient : public CClientBase
{
public:
    CPTOPUdpClient();
    // Does not close the socket: it belongs to the channel.
    ~CPTOPUdpClient() override;

    // UDP takes no socket connected elsewhere.
    CChannel* AttachSocket(CServiceName* name, int socket) override;
    // A channel to the name's host and port, or null when the host does not
    // resolve or does not parse (the error text tells which). Port 0 is a
    // fatal design error.
    CChannel* Connect(CServiceName* name) override;
    virtual CChannel* CreateChannel(const struct sockaddr_in* peer);

    int GetSocket() const { return m_hSocket; }

private:
    int m_hSocket;
};

// Receive and send buffer sizes asked for every peer-to-peer UDP socket.
const int kPTOPUdpSocketBufferSize = 1048576;

#endif
