#ifndef KQ_NETWORK_CCONNECTABANDONWATCH_H
#define KQ_NETWORK_CCONNECTABANDONWATCH_H

#include "platform/SocketApi.h"

#include <cstddef>

// The abandon signal of the connect round running on this thread. The
// connecter sets it around the transport steps it runs in one call (the
// TLS handshake, a SOCKS negotiation run by Socks4Connect or Socks5Connect);
// every wait of such a step goes through Wait, so an abandoned round ends
// each of them at once on both systems, whatever the step waits for and
// however long. (The round's own wait drives the SOCKS negotiations of the
// library's transport and watches the signal itself.)
// Thread: the object lives on the thread whose waits it watches.
class CConnectAbandonWatch
{
public:
    // From now until the object goes, this thread's step waits also end
    // when signalId (a descriptor to wait on for reading; -1: none) is
    // readable. Nested watches restore the outer one.
    explicit CConnectAbandonWatch(int signalId);
    ~CConnectAbandonWatch();
    CConnectAbandonWatch(const CConnectAbandonWatch&) = delete;
    CConnectAbandonWatch& operator=(const CConnectAbandonWatch&) = delete;

    // As SocketWait, and -1 with *abandoned set (revents all 0) when the
    // thread's abandon signal is up, before or during the wait. At most
    // kMaxStepSockets sockets.
    static int Wait(TSocketWait* sockets, size_t count, int timeoutMs, bool* abandoned);

    // The signal watched on this thread, -1 when none.
    static int Current();

    static const size_t kMaxStepSockets = 4;

private:
    int m_nPrevious;
};

#endif
