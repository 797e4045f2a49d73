#ifndef KQ_NETWORK_CATTACHNEGOTIATION_H
#define KQ_NETWORK_CATTACHNEGOTIATION_H

#include <string>

class CChannel;

// A transport's negotiation on a socket that a connect round has connected
// (a proxy's), run a step at a time by the round beside the others of the
// round: the round waits for Events() on the socket, at most
// WaitTimeoutMs() each time, and calls Step with what it found (0 when the
// wait ran out) until IsOver. A step never waits itself. The socket is the
// negotiation's from its start: it goes into the channel, or is closed.
// Thread: the connect thread that runs the round.
class CAttachNegotiation
{
public:
    CAttachNegotiation() {}
    // Closes the socket unless it went into a channel, saying nothing (an
    // abandoned round).
    virtual ~CAttachNegotiation() {}
    CAttachNegotiation(const CAttachNegotiation&) = delete;
    CAttachNegotiation& operator=(const CAttachNegotiation&) = delete;

    virtual bool IsOver() const = 0;
    // The socket events (kSocketReadable, kSocketWritable...) the next step
    // waits for.
    virtual short Events() const = 0;
    // The longest one wait of a step may last, in milliseconds.
    virtual int WaitTimeoutMs() const = 0;
    // Runs the next step on the events found on the socket; 0: the wait
    // ran out.
    virtual void Step(short revents) = 0;
    // Once over: the channel on the socket (the caller owns it), or null
    // after a failure, which has been said on standard error with the
    // address and its cause, and the socket closed.
    virtual CChannel* TakeChannel() = 0;
    // Ends a negotiation still under way: said on standard error with the
    // address and the cause given, and the socket closed.
    virtual void Cancel(const std::string& cause) = 0;
};

#endif
