#ifndef KQ_TESTS_FUZZ_FUZZSESSIONFEED_H
#define KQ_TESTS_FUZZ_FUZZSESSIONFEED_H

// What the session fuzz targets share: a reactor that never loops (its
// queued events and timers are run by hand), and the feeding of one input
// to a front session over a socket pair until the session has read it all
// or ended, after which the session is ended and deleted.

#include "event/CSelectReactor.h"
#include "event/CTimerQueue.h"
#include "wevoprotocol/CWEVOSession.h"

#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

class CFuzzReactor : public CSelectReactor
{
public:
    // Runs the queued events (the session's deletion), then lets every timer
    // fall due: only the dead entries of deleted handlers are left, and the
    // heap drops them when they expire.
    void Drain()
    {
        DispatchEvents();
        m_nFakeNow += 3600000;
        GetTimerQueue()->Expire(m_nFakeNow);
    }
    uint32_t m_nFakeNow = 0;
};

// A socket pair with room for a whole input: fds[0] for the session's
// channel, fds[1] the front's end. false when it cannot be made.
inline bool OpenFuzzSocketPair(int fds[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return false;
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    return true;
}

// Writes the input at the front's end, lets the session read until the
// socket is drained (a refused unit can leave bytes unread for good, so the
// number of turns is bounded) or it ended (*disconnected, set by its
// session callback), ends it otherwise, lets it delete itself through the
// event it posted, and closes the front's end.
inline void FeedSession(CFuzzReactor* reactor, CWEVOSession* session, const int fds[2], const uint8_t* data,
                        size_t size, const bool* disconnected)
{
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(fds[1], data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    for (int i = 0; i < 32 && !*disconnected; ++i) {
        session->HandleInput();
        int pending = 0;
        if (ioctl(fds[0], FIONREAD, &pending) != 0 || pending == 0)
            break;
    }
    if (!*disconnected)
        session->Disconnect(0);
    reactor->Drain();
    close(fds[1]);
}

#endif
