#ifndef KQ_NETWORK_CCHANNEL_H
#define KQ_NETWORK_CCHANNEL_H

#include <atomic>

// Channel kinds: byte streams (TCP, TLS) and datagrams (peer-to-peer UDP).
const int CHANNEL_TYPE_STREAM = 0;
const int CHANNEL_TYPE_DATAGRAM = 2;

// The handle on one connected socket: a non-blocking byte pipe. Every
// public operation first looks at the channel's own connected flag and only
// then calls the transport. -1 is the only invalid descriptor.
//
// The destructor does not close the socket: owners Disconnect first.
// Thread: reads on its reactor's thread; writes on any thread under the stack's send lock.
class CChannel
{
public:
    CChannel(int type, int socket);
    virtual ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Text naming the peer; the base answers an empty text.
    virtual const char* GetRemoteName();
    // The socket descriptor.
    virtual int GetId();

    // A positive byte count, 0 when nothing is available now, -1 when the
    // connection failed, the peer closed it or the channel is disconnected.
    int Read(int length, char* buffer);
    // Bytes accepted (possibly fewer than length), 0 when the socket would
    // block, -1 on failure or on a disconnected channel.
    int Write(int length, const char* data);
    // Whether the channel may be watched for input.
    bool IsAvailable();
    // Input that the transport holds already (decrypted, say) and that does
    // not make the socket readable: the reactor reads again without waiting.
    virtual bool HasBufferedInput() { return false; }
    // A read that returned fewer bytes than asked took everything the
    // transport had: the next read would find nothing. True for a plain
    // stream socket, not for a transport that hands out its input in
    // records.
    virtual bool ShortReadDrains() { return false; }
    bool CheckConnection();
    // Closes the transport once; false on a channel already disconnected.
    bool Disconnect();

    int GetType() const { return m_nType; }
    bool IsConnected() const { return m_bConnected.load(); }

protected:
    virtual int ReadImp(int length, char* buffer) = 0;
    virtual int WriteImp(int length, const char* data) = 0;
    virtual bool Available() = 0;
    // Closes the transport; answers the new value of the connected flag.
    virtual bool DisconnectImp() = 0;
    virtual bool CheckConnectionImp() = 0;

    int m_nType;
    std::atomic<bool> m_bConnected;
    int m_hSocket;
};

#endif
