#ifndef KQ_TESTS_SUPPORT_RECONNECTCLOCK_H
#define KQ_TESTS_SUPPORT_RECONNECTCLOCK_H

// Test kit: a session factory's reconnection under a manual clock (the
// factory's reactor built on a ManualClock).
//   CAttemptCounter      - connect attempts asked for (a request for sessions
//                          went to the connect thread) and ended (the
//                          factory got EVENT_CONNECT_ROUND_DONE); a factory
//                          double calls Asked/Ended from its overrides on the
//                          reactor thread. Each attempt ends once: with a
//                          short round, or with the loss of its session.
//   AdvanceAndTurn(c, ms) - moves the clock on and waits until the reactor has
//                          fired the timers of a turn on the new time (every
//                          timer then due has fired).
//   SettleAttempts(r, a [, stop])
//                        - waits until every attempt asked for has ended and
//                          the reactor has handled what it had queued, so the
//                          pause after it runs from the current clock (or
//                          until stop() holds).
//   AdvanceSettled(c, r, a, totalMs, stepMs, stop)
//                        - moves the clock on by totalMs in steps, settling
//                          before each step; ends early when stop() holds
//                          (a fault that makes attempts in a tight loop).

#include "event/CReactor.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include <atomic>
#include <functional>

namespace kqtest {

class CAttemptCounter
{
public:
    void Asked() { m_nAsked.fetch_add(1); }
    void Ended() { m_nEnded.fetch_add(1); }
    int AskedCount() const { return m_nAsked.load(); }
    int EndedCount() const { return m_nEnded.load(); }

private:
    std::atomic<int> m_nAsked{0};
    std::atomic<int> m_nEnded{0};
};

// An event id that the reactor itself ignores.
const int kSettleEvent = 0x7E5E;

inline bool AdvanceAndTurn(ManualClock* clock, uint32_t ms)
{
    clock->Advance(ms);
    // A turn reads the clock twice (after its polling step, then before its
    // timers). The first reading after this point sees the new time; when it
    // was a turn's first, its second sees it too and the timers then due
    // fire; the third reading belongs to the next turn, after those timers.
    uint64_t reads = clock->Reads();
    return WaitUntil([&] { return clock->Reads() >= reads + 3; });
}

inline bool SettleAttempts(
    CReactor* reactor, const CAttemptCounter& attempts, const std::function<bool()>& stop = [] { return false; })
{
    // An attempt that ends with a session lost at once asks for the next
    // one in the same turn: settled only when nothing is asked for after
    // the reactor has finished what it was doing.
    for (;;) {
        if (!WaitUntil([&] { return stop() || attempts.EndedCount() >= attempts.AskedCount(); }))
            return false;
        if (stop())
            return true;
        // A synchronous event of the reactor itself (no handler, which
        // could not be made or destroyed here while the loop runs): handled
        // after whatever was queued before it.
        reactor->SendEvent(nullptr, kSettleEvent, 0, nullptr);
        if (attempts.EndedCount() >= attempts.AskedCount())
            return true;
    }
}

inline bool AdvanceSettled(ManualClock* clock, CReactor* reactor, const CAttemptCounter& attempts, int totalMs,
                           int stepMs, const std::function<bool()>& stop)
{
    for (int elapsed = 0; elapsed < totalMs && !stop(); elapsed += stepMs) {
        if (!SettleAttempts(reactor, attempts, stop))
            return false;
        if (!stop() && !AdvanceAndTurn(clock, static_cast<uint32_t>(stepMs)))
            return false;
    }
    return true;
}

} // namespace kqtest

#endif
