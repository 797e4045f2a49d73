#ifndef KQ_SSLNETWORK_CSSLCHANNEL_H
#define KQ_SSLNETWORK_CSSLCHANNEL_H

#include "tcpnetwork/CTcpChannel.h"

#include <memory>
#include <mutex>

class ITlsConnection;

// A TCP channel whose bytes go through a TLS connection (owned), on every
// system: the backend's connection (ITlsConnection) does the TLS. Reads and
// writes of the connection are serialised by a lock of the channel's own,
// since the reactor reads while other threads may write. Closing the
// channel closes the socket without a closure notice, and the connection
// never touches the descriptor again (it may belong to a new socket by
// then). A read that finds the connection broken (not closed) prints the
// connection's cause once on standard error, when the backend gives one.
// Thread: reads on the reactor's thread, writes on any thread; the connection under the channel's own lock.
class CSslChannel : public CTcpChannel
{
public:
    CSslChannel(ITlsConnection* connection, int socket);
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
    std::mutex m_mutex;
    std::unique_ptr<ITlsConnection> m_pConnection;
    bool m_bEndTold; // the cause of a broken connection was printed
};

#endif
