#ifndef KQ_SSLNETWORK_CTLSHANDSHAKEWAITS_H
#define KQ_SSLNETWORK_CTLSHANDSHAKEWAITS_H

#include <string>

// The waits of a TLS client's handshake for its socket, whichever backend
// runs it: each wait at most waitMs, at most maxWaits of them. A wait also
// ends when the connect round running the handshake is abandoned
// (CConnectAbandonWatch): the handshake then gives up at once.
// Thread: the thread running the handshake.
class CTlsHandshakeWaits
{
public:
    CTlsHandshakeWaits();

    // A handshake on socket from its first wait.
    void Start(int socket, int waitMs, int maxWaits);
    // A handshake that starts again on the same socket (one the server
    // asks for later): its waits are counted from the first again.
    void Restart() { m_nWaits = 0; }

    // Waits for the socket to become readable (or writable). false when the
    // handshake must give up: the connect round was abandoned, or this wait
    // was one more than the handshake may take.
    bool Wait(bool forWrite);
    // Why the handshake gave up: the connect round was abandoned, or no
    // handshake came within the waits.
    std::string GiveUpText() const;

    int WaitMs() const { return m_nWaitMs; }
    int MaxWaits() const { return m_nMaxWaits; }

private:
    int m_socket;
    int m_nWaitMs;
    int m_nMaxWaits;
    int m_nWaits;
    bool m_bAbandoned;
};

#endif
