#include "network/CReconnectBackoff.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

struct TBackoffCase
{
    int firstMs;
    int longestMs;
    std::vector<int> pauses;
};

TEST(ReconnectBackoff, PausesDoubleUpToTheLongest)
{
    const TBackoffCase cases[] = {
        {1000, 5000, {1000, 2000, 4000, 5000, 5000}},
        {1000, 1500, {1000, 1500, 1500}},
        {1000, 30, {30, 30, 30}}, // an interval below the first pause caps it
        {1000, 0, {0, 0}},
        {1000, -5, {0, 0}}, // never a negative pause
        {0, 8, {0, 1, 2, 4, 8, 8}},
    };
    for (const TBackoffCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.firstMs << "/" << c.longestMs);
        CReconnectBackoff backoff(c.firstMs);
        std::vector<int> pauses;
        for (size_t i = 0; i < c.pauses.size(); i++)
            pauses.push_back(backoff.Next(c.longestMs));
        EXPECT_EQ(c.pauses, pauses);
    }
}

TEST(ReconnectBackoff, ResetStartsOverAndTheLongestPauseNeverOverflows)
{
    CReconnectBackoff backoff;
    EXPECT_EQ(kFirstRetryPauseMs, backoff.Next(INT_MAX));
    int last = 0;
    for (int i = 0; i < 64; i++) {
        int pause = backoff.Next(INT_MAX);
        EXPECT_GE(pause, last);
        last = pause;
    }
    EXPECT_EQ(INT_MAX, last);
    backoff.Reset();
    EXPECT_EQ(kFirstRetryPauseMs, backoff.Next(5000));
    EXPECT_EQ(2000, backoff.Next(5000));
}

} // namespace
