#ifndef KQ_NETWORK_CRECONNECTPOLICY_H
#define KQ_NETWORK_CRECONNECTPOLICY_H

#include <cstdint>
#include <map>

// First pause after a failed attempt, in milliseconds.
const int kFirstRetryPauseMs = 1000;
// Longest pause between failed connect attempts, in milliseconds; also how
// long a session must last to count as established.
const int kReconnectIntervalMs = 5000;

// When to connect again. A session is established once it is up (its
// handshake completed, where it has one) and has lasted the reconnect
// interval; only then is its loss followed by a new attempt at once, and
// only then do the pauses start over. Everything else is a failure: a round
// that gave no session, a session lost before its handshake completed, and
// one lost before it had lasted the interval (a front that answers the
// handshake and drops the connection, or breaks it with garbage right
// after). After a failure the next attempt waits a pause: the first one,
// then each further one twice the one before, up to the reconnect
// interval. So a front that accepts and drops every connection, however
// late in the exchange, is tried a few times in the first seconds and then
// once per reconnect interval, never in a tight loop.
//
// Times are the caller's millisecond clock (wrapping 32-bit arithmetic);
// sessions are known by any key unique while they live.
// Thread: one thread: its owner's (a session factory's reactor thread).
class CReconnectPolicy
{
public:
    explicit CReconnectPolicy(int intervalMs = kReconnectIntervalMs, int firstMs = kFirstRetryPauseMs);

    // The longest pause, and how long a session must last (never below 0).
    void SetInterval(int ms);
    int GetInterval() const { return m_nIntervalMs; }

    // The session is up at nowMs: it counts as established from nowMs plus
    // the interval on. A second call for the same key changes nothing.
    void OnSessionUp(uintptr_t key, uint32_t nowMs);
    // The session has ended at nowMs. True when it was established: the
    // caller connects again at once. False: a failure, the caller waits
    // NextPause. Unknown keys (never up) are failures.
    bool OnSessionLost(uintptr_t key, uint32_t nowMs);
    // The session is let go by its owner (a stop): neither outcome.
    void Forget(uintptr_t key);

    // The pause to wait now after a failure (never above the interval,
    // never below 0); the next one will be twice as long. A session that
    // has meanwhile become established starts the pauses over first.
    int NextPause(uint32_t nowMs);

private:
    // Marks the sessions that have lasted the interval as established; the
    // first one found starts the pauses over.
    void Update(uint32_t nowMs);
    void Reset() { m_nNextMs = m_nFirstMs; }

    struct TSession
    {
        uint32_t upAt;
        bool established;
    };

    int m_nIntervalMs;
    int m_nFirstMs;
    int m_nNextMs;
    std::map<uintptr_t, TSession> m_sessions;
};

#endif
