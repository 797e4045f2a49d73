#ifndef KQ_PTOPUDPNETWORK_CPTOPUDPCHANNEL_H
#define KQ_PTOPUDPNETWORK_CPTOPUDPCHANNEL_H

#include "network/CChannel.h"

#include "platform/SocketApi.h"

#include <mutex>

class CPTOPUdpServer;

// A datagram channel bound to one fixed IPv4 peer. Every write is one
// datagram to the peer; a read takes one datagram from the peer.
//
// A channel made by a client owns its socket: datagrams from any other
// address are read and dropped, so they never hold up the peer's. A channel
// made by a server shares the server's socket with the channels of the other
// peers and leaves every other sender's datagrams queued for them.
//
// Writes may come from other threads than the reading one (a login text is
// written straight to the channel): a write and the closing of the socket
// exclude each other, so no datagram goes out on a descriptor that was
// closed, or already reused for another socket.
// Thread: reads on the reactor's thread; writes on any thread, excluded from the closing of the socket.
class CPTOPUdpChannel : public CChannel
{
public:
    CPTOPUdpChannel(int socket, const struct sockaddr_in* peer, CPTOPUdpServer* server);
    ~CPTOPUdpChannel() override;

    // The socket's connected peer as the platform reports it; these sockets
    // are never connected, so the text is empty.
    const char* GetRemoteName() override;

    const struct sockaddr_in& GetPeerAddress() const { return m_peer; }
    // Datagrams from other senders that this channel read and dropped.
    unsigned long GetDroppedCount() const { return m_nDropped; }

    // Whether two IPv4 socket addresses name the same sender (family,
    // address and port).
    static bool SameAddress(const struct sockaddr_in& a, const struct sockaddr_in& b);

protected:
    // One datagram from the peer into the buffer: its length; 0 when nothing
    // from the peer waits; -1 for an empty datagram, one longer than the
    // buffer (it is lost) or a socket failure.
    int ReadImp(int length, char* buffer) override;
    // One datagram to the peer: the bytes sent, 0 when the socket would
    // block, -1 on failure.
    int WriteImp(int length, const char* data) override;
    bool Available() override { return true; }
    // Closes the socket unless it belongs to a server; answers false.
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return true; }

private:
    int ReadShared(int length, char* buffer);
    int ReadOwn(int length, char* buffer);

    struct sockaddr_in m_peer;
    CPTOPUdpServer* m_pServer; // borrowed: the server that accepted it, or null
    std::mutex m_socketMutex;
    unsigned long m_nDropped;
    char m_remoteName[16];
};

// At most this many foreign datagrams are dropped by one read, so a flood
// from elsewhere cannot keep the reading thread in one call.
const int kPTOPUdpMaxDropsPerRead = 64;

#endif
