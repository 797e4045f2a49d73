#ifndef KQ_PTOPUDPNETWORK_CPTOPUDPSERVER_H
#define KQ_PTOPUDPNETWORK_CPTOPUDPSERVER_H

#include "platform/CMutex.h"
#include "network/CServerBase.h"

#include "platform/SocketApi.h"
#include <set>
#include <string>

// A UDP socket bound to a local port on every local address, shared by one
// channel per remote peer. A datagram from a peer it does not know yet makes
// a channel (Accept); that channel then reads the peer's datagrams. A peer is
// known from its channel's Accept until the channel is destroyed. The server
// must outlive its channels.
// Thread: reads on the reactor's thread; the peer map under m_mutex (channels leave it on their own threads).
class CPTOPUdpServer : public CServerBase
{
public:
    // Creating or binding the socket, and making it non-blocking, are fatal
    // when they fail.
    explicit CPTOPUdpServer(CServiceName* name);
    // Forgets every peer and closes the socket.
    ~CPTOPUdpServer() override;

    // A channel for the sender of the next queued datagram when that sender
    // is new, else null. Consumes nothing.
    CChannel* Accept() override;
    int GetId() override { return m_hSocket; }

    // True when the peer was new and is now known; false when it was known
    // or is 0.0.0.0.
    virtual bool AddPeer(const struct sockaddr_in* peer);
    virtual void RemovePeer(const struct sockaddr_in* peer);
    virtual CChannel* CreateChannel(int socket, const struct sockaddr_in* peer);

    // The key of a peer: dotted address ':' port (host order).
    static std::string PeerKey(const struct sockaddr_in* peer);
    // The port the socket is bound to (the one the kernel chose for 0).
    int GetLocalPort() const;
    bool HasPeer(const struct sockaddr_in* peer);

private:
    int m_hSocket;
    CMutex m_mutex;
    std::set<std::string> m_peers;
};

#endif
