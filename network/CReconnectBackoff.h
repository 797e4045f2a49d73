#ifndef KQ_NETWORK_CRECONNECTBACKOFF_H
#define KQ_NETWORK_CRECONNECTBACKOFF_H

// First pause after a failed attempt, in milliseconds.
const int kFirstRetryPauseMs = 1000;

// The pause before the next connect attempt after a failure: a failed
// round, or a session lost before it completed its handshake. The first
// pause is short, each further one twice the one before, up to the longest
// (the reconnect interval); a session that completes its handshake starts
// the sequence over. A front that accepts and drops every connection, or
// fails every handshake, is so tried a few times in the first seconds and
// then once per reconnect interval, never in a tight loop.
// Thread: one thread: its session factory's API reactor thread.
class CReconnectBackoff
{
public:
    explicit CReconnectBackoff(int firstMs = kFirstRetryPauseMs);

    // The pause to wait now (never above longestMs, never below 0); the
    // next one will be twice as long.
    int Next(int longestMs);
    // The next pause is the first one again.
    void Reset() { m_nNextMs = m_nFirstMs; }

private:
    int m_nFirstMs;
    int m_nNextMs;
};

#endif
