#ifndef KQ_TESTS_SUPPORT_LOOPBACKLISTENER_H
#define KQ_TESTS_SUPPORT_LOOPBACKLISTENER_H

// Test kit: loopback peers for transport tests (only 127.0.0.1 and ::1).
//   CLoopbackListener(kind [, ipv6])  - a port that accepts, refuses or
//                                       hangs connects; Address() gives the
//                                       "tcp://127.0.0.1:port" form.
//   LoopbackIPv6Available()           - whether ::1 can be bound here.
//   LoopbackAddress(ipv6, port, addr) - the socket address of 127.0.0.1/::1.
//   ConnectToItself(ipv6, &port)      - a socket connected to itself.

#include "platform/SocketApi.h"

#include <vector>

namespace kqtest {

class CLoopbackListener
{
public:
    enum TKind
    {
        LISTENING, // accepts connections (kept in the backlog until accepted)
        CLOSED,    // a bound port that does not listen: connects are refused
        STALLED,   // a listening port whose backlog is full: connects hang
        RESERVED,  // as CLOSED, but a listener started later with address
                   // reuse may bind the port too: a refused front that
                   // starts listening later keeps its port meanwhile (a
                   // port closed and bound again may be taken in between)
    };

    // ipv6: listen on ::1, else on 127.0.0.1.
    CLoopbackListener(TKind kind, bool ipv6 = false, int backlog = 16);
    ~CLoopbackListener();
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    int Port() const { return m_nPort; }
    int GetFd() const { return m_nFd; }
    // "tcp://127.0.0.1:port" or "tcp6://::1:port".
    const char* Address() const { return m_address; }
    // Waits up to timeoutMs for a connection; its descriptor or -1.
    int Accept(int timeoutMs);
    // Connections waiting in the backlog (polls for readability).
    bool HasPending(int timeoutMs);

private:
    int m_nFd;
    int m_nPort;
    char m_address[64];
    std::vector<int> m_fillers; // connections that fill a stalled backlog
};

// Whether this machine can bind ::1 (IPv6 loopback).
bool LoopbackIPv6Available();

// The loopback address (127.0.0.1 or ::1) at the port; answers its length.
socklen_t LoopbackAddress(bool ipv6, int port, struct sockaddr_storage* address);

// A blocking socket connected to itself, as a connect to a port without a
// listener may end when the kernel picks that very port as the local one:
// a free loopback port is bound and then connected to (Linux completes it
// as a simultaneous open). Answers the descriptor and its port, or -1.
int ConnectToItself(bool ipv6, int* port);

// Whether the number still names an open socket (both systems: Windows has
// no descriptor flags to ask).
bool IsOpenSocket(int fd);

} // namespace kqtest

#endif
