// A connected loopback socket pair under CWakeUpSignal: select waits on
// sockets only, so the wake-up is a byte sent to a socket the reactor reads.
#include "platform/CWakeUpSignal.h"

#include "platform/SocketApi.h"

#include <cstring>

namespace {

// Connections from elsewhere the listener closes before this client's own.
const int kMaxOtherConnections = 8;

// Connects two TCP sockets through a listener on 127.0.0.1 with a port of
// the system's choice; false (and nothing left open) when any step fails.
bool MakeLoopbackPair(int* reader, int* writer)
{
    int listener = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener < 0)
        return false;
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int out = -1;
    int in = -1;
    bool made = bind(static_cast<SOCKET>(static_cast<unsigned int>(listener)),
                     reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0 &&
                getsockname(static_cast<SOCKET>(static_cast<unsigned int>(listener)),
                            reinterpret_cast<struct sockaddr*>(&address), &length) == 0 &&
                listen(static_cast<SOCKET>(static_cast<unsigned int>(listener)), kMaxOtherConnections + 1) == 0;
    if (made) {
        out = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        made = out >= 0 && connect(static_cast<SOCKET>(static_cast<unsigned int>(out)),
                                   reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    }
    if (made) {
        // Another program may connect to the port before this one: only
        // this client's own connection becomes the reading end.
        in = SocketAcceptFrom(listener, out, kMaxOtherConnections);
        made = in >= 0;
    }
    CloseSocket(listener);
    if (made) {
        // One byte at a time, at once: no coalescing delay on the writer.
        int on = 1;
        SocketSetOption(out, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        made = SocketSetNonBlocking(in) && SocketSetNonBlocking(out);
    }
    if (!made) {
        if (out >= 0)
            CloseSocket(out);
        if (in >= 0)
            CloseSocket(in);
        return false;
    }
    *reader = in;
    *writer = out;
    return true;
}

} // namespace

CWakeUpSignal::CWakeUpSignal() : m_nReadId(-1), m_nWriteId(-1)
{
    MakeLoopbackPair(&m_nReadId, &m_nWriteId);
}

CWakeUpSignal::~CWakeUpSignal()
{
    if (m_nReadId >= 0)
        CloseSocket(m_nReadId);
    if (m_nWriteId >= 0)
        CloseSocket(m_nWriteId);
}

void CWakeUpSignal::Signal()
{
    if (m_nWriteId < 0)
        return;
    // A full pipe (would block) already wakes the reader.
    char one = 1;
    SocketSend(m_nWriteId, &one, 1, 0);
}

void CWakeUpSignal::Drain()
{
    if (m_nReadId < 0)
        return;
    char buffer[64];
    while (SocketRecv(m_nReadId, buffer, sizeof(buffer), 0) > 0) {
    }
}
