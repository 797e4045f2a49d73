#ifndef KQ_SSLNETWORK_CSSLCHANNEL_H
#define KQ_SSLNETWORK_CSSLCHANNEL_H

#include "tcpnetwork/CTcpChannel.h"

#include <mutex>

typedef struct ssl_st SSL;

// A TCP channel whose bytes go through a TLS connection (owned). Reads and
// writes of the connection are serialised by a lock of the channel's own,
// since the reactor reads while other threads may write. Closing the
// channel closes the socket without a closure notice, and the connection
// object never touches the descriptor again (it may belong to a new
// socket by then).
// Thread: reads on the reactor's thread, writes on any thread; the connection object under the channel's own lock.
class CSslChannel : public CTcpChannel
{
public:
    CSslChannel(SSL* connection, int socket);
    ~CSslChannel() override;

    // Decrypted bytes wait inside the TLS connection: the reactor must read
    // again even though the socket shows nothing.
    bool HasBufferedInput() override;
    // A read returns one record's bytes at most.
    bool ShortReadDrains() override { return false; }

protected:
    int ReadImp(int length, char* buffer) override;
    int WriteImp(int length, const char* data) override;
    bool DisconnectImp() override;

private:
    // A read's or write's result as the channel reports it: the byte count,
    // 0 to try again later, -1 on failure. Under the lock.
    int Outcome(int n);

    std::mutex m_mutex;
    SSL* m_pConnection; // owned: shut down and freed in the destructor
};

#endif
