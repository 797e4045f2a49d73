#ifndef KQ_SSLNETWORK_WIN_CSCHANNELCHANNEL_H
#define KQ_SSLNETWORK_WIN_CSCHANNELCHANNEL_H

#include "tcpnetwork/CTcpChannel.h"

#include <memory>
#include <mutex>

class CSchannelSession;

// Windows' TLS channel: a TCP channel whose bytes go through an SChannel
// session (owned), as CSslChannel does with OpenSSL on Linux. Reads and
// writes of the session are serialised by a lock of the channel's own, since
// the reactor reads while other threads may write. Closing the channel
// closes the socket without a closure notice. A read that finds the
// connection broken (not closed) prints the session's cause once on
// standard error.
// Thread: reads on the reactor's thread, writes on any thread; the session under the channel's own lock.
class CSchannelChannel : public CTcpChannel
{
public:
    CSchannelChannel(CSchannelSession* session, int socket);
    ~CSchannelChannel() override;

    // Decrypted bytes wait inside the session: the reactor must read again
    // even though the socket shows nothing.
    bool HasBufferedInput() override;
    // A read returns one record's bytes at most.
    bool ShortReadDrains() override { return false; }

protected:
    int ReadImp(int length, char* buffer) override;
    int WriteImp(int length, const char* data) override;

private:
    std::mutex m_mutex;
    std::unique_ptr<CSchannelSession> m_pSession;
    bool m_bEndTold; // the cause of a broken connection was printed
};

#endif
