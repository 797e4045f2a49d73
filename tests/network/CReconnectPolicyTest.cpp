#include "network/CReconnectPolicy.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

struct TPauseCase
{
    int firstMs;
    int intervalMs;
    std::vector<int> pauses;
};

TEST(ReconnectPolicy, PausesDoubleUpToTheInterval)
{
    const TPauseCase cases[] = {
        {1000, 5000, {1000, 2000, 4000, 5000, 5000}},
        {1000, 1500, {1000, 1500, 1500}},
        {1000, 30, {30, 30, 30}}, // an interval below the first pause caps it
        {1000, 0, {0, 0}},
        {1000, -5, {0, 0}}, // never a negative pause
        {0, 8, {0, 1, 2, 4, 8, 8}},
    };
    kqtest::ManualClock clock;
    for (const TPauseCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.firstMs << "/" << c.intervalMs);
        CReconnectPolicy policy(c.intervalMs, c.firstMs);
        std::vector<int> pauses;
        for (size_t i = 0; i < c.pauses.size(); i++)
            pauses.push_back(policy.NextPause(clock.NowMs()));
        EXPECT_EQ(c.pauses, pauses);
    }
}

TEST(ReconnectPolicy, TheLongestPauseNeverOverflows)
{
    kqtest::ManualClock clock;
    CReconnectPolicy policy(INT_MAX);
    EXPECT_EQ(kFirstRetryPauseMs, policy.NextPause(clock.NowMs()));
    int last = 0;
    for (int i = 0; i < 64; i++) {
        int pause = policy.NextPause(clock.NowMs());
        EXPECT_GE(pause, last);
        last = pause;
    }
    EXPECT_EQ(INT_MAX, last);
}

// How long a session that is up lasts decides what its loss is: before the
// interval has passed, one more failure (the pauses go on doubling); from
// then on, an established session (connect at once, and the pauses start
// over).
struct TLossCase
{
    const char* name;
    uint32_t start;    // the clock when the session comes up
    uint32_t lastedMs; // how long it was up
    bool established;
    int pauseAfter; // the pause after the next failure
};

TEST(ReconnectPolicy, ASessionIsEstablishedOnlyOnceItHasLastedTheInterval)
{
    const TLossCase cases[] = {
        {"dropped right after its handshake", 1000000, 0, false, 4000},
        {"dropped just before the interval", 1000000, 4999, false, 4000},
        {"lasted the interval", 1000000, 5000, true, 1000},
        {"lasted longer", 1000000, 3600000, true, 1000},
        {"across the clock's wrap, too short", 0xFFFFF000u, 4999, false, 4000},
        {"across the clock's wrap, long enough", 0xFFFFF000u, 5000, true, 1000},
    };
    for (const TLossCase& c : cases) {
        SCOPED_TRACE(c.name);
        kqtest::ManualClock clock(c.start);
        CReconnectPolicy policy;
        // Two failures first: the next pause would be 4 s.
        EXPECT_EQ(1000, policy.NextPause(clock.NowMs()));
        EXPECT_EQ(2000, policy.NextPause(clock.NowMs()));
        policy.OnSessionUp(7, clock.NowMs());
        clock.Advance(c.lastedMs);
        EXPECT_EQ(c.established, policy.OnSessionLost(7, clock.NowMs()));
        EXPECT_EQ(c.pauseAfter, policy.NextPause(clock.NowMs()));
    }
}

TEST(ReconnectPolicy, ALastingSessionStartsThePausesOverWhileItIsStillUp)
{
    // Another session's failures (a factory that keeps two) after this one
    // has lasted the interval start from the first pause.
    kqtest::ManualClock clock;
    CReconnectPolicy policy;
    EXPECT_EQ(1000, policy.NextPause(clock.NowMs()));
    EXPECT_EQ(2000, policy.NextPause(clock.NowMs()));
    policy.OnSessionUp(1, clock.NowMs());
    clock.Advance(4999);
    EXPECT_EQ(4000, policy.NextPause(clock.NowMs()));
    clock.Advance(1);
    EXPECT_EQ(1000, policy.NextPause(clock.NowMs()));
    EXPECT_EQ(2000, policy.NextPause(clock.NowMs()));
    // Established once: it starts the pauses over only once.
    clock.Advance(60000);
    EXPECT_EQ(4000, policy.NextPause(clock.NowMs()));
    EXPECT_TRUE(policy.OnSessionLost(1, clock.NowMs()));
}

TEST(ReconnectPolicy, SessionsNeverUpOrForgottenAreFailures)
{
    kqtest::ManualClock clock;
    CReconnectPolicy policy;
    // Never up (its handshake never completed): a failure however long.
    clock.Advance(60000);
    EXPECT_FALSE(policy.OnSessionLost(3, clock.NowMs()));
    // A second up keeps the first time.
    policy.OnSessionUp(4, clock.NowMs());
    clock.Advance(3000);
    policy.OnSessionUp(4, clock.NowMs());
    clock.Advance(2000);
    EXPECT_TRUE(policy.OnSessionLost(4, clock.NowMs()));
    // Lost once: a second report of the same key is unknown.
    EXPECT_FALSE(policy.OnSessionLost(4, clock.NowMs()));
    // Forgotten (stopped) before it lasted: it starts nothing over later.
    EXPECT_EQ(1000, policy.NextPause(clock.NowMs()));
    policy.OnSessionUp(5, clock.NowMs());
    policy.Forget(5);
    clock.Advance(10000);
    EXPECT_EQ(2000, policy.NextPause(clock.NowMs()));
    EXPECT_FALSE(policy.OnSessionLost(5, clock.NowMs()));
}

TEST(ReconnectPolicy, AShorterIntervalCapsThePausesAndTheWait)
{
    kqtest::ManualClock clock;
    CReconnectPolicy policy;
    EXPECT_EQ(kReconnectIntervalMs, policy.GetInterval());
    EXPECT_EQ(1000, policy.NextPause(clock.NowMs()));
    policy.SetInterval(100);
    EXPECT_EQ(100, policy.NextPause(clock.NowMs()));
    policy.OnSessionUp(1, clock.NowMs());
    clock.Advance(100);
    EXPECT_TRUE(policy.OnSessionLost(1, clock.NowMs()));
    policy.SetInterval(0); // every session that is up is established
    policy.OnSessionUp(2, clock.NowMs());
    EXPECT_TRUE(policy.OnSessionLost(2, clock.NowMs()));
    EXPECT_EQ(0, policy.NextPause(clock.NowMs()));
}

} // namespace
