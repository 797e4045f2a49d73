/*
 * Tests the subscriber's query throttle and its sequence following. CheckRequestThrottle returns 0
 * to allow a query, -2 while one is still outstanding within the window, and -3 when the
 * per-second rate is used up. A query stops being outstanding when HandleMessage receives an
 * answer's last package. The other tests feed numbered packages and check which ones advance the
 * received count, including across the 32-bit wrap, and the count written to the flow's .con file.
 */
#include "support/TestClock.h"
#include "support/CTempDir.h"
#include "userapi_se/CQuarnUserFlow.h"
#include "userapi_se/CQuarnWevoUserSubscriber.h"
#include "support/FlowFileBytes.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSubEndPoint.h"

#include <gtest/gtest.h>

namespace {
struct ThrottleFixture : ::testing::Test
{
    // The manual clock counts milliseconds and starts far from zero.
    kqtest::ManualClock clock{5000000};
    // A subscriber with no flow on series 4, using the test clock.
    CQuarnWevoUserSubscriber query{nullptr, 4, nullptr, &clock};

    // A last package of an answer on the query topic, numbered after count.
    static void Answer(CQuarnWevoUserSubscriber* subscriber, CQuarnUserFlow* flow, char chain = 'L')
    {
        CWEVOPackage package;
        package.AllocateMax(100, 100);
        package.PreparePackage(0x8001, chain, 0x11);
        package.SetSequenceSeries(4);
        package.SetSequenceNo(static_cast<uint32_t>(flow->GetCount()) + 1);
        subscriber->HandleMessage(&package);
    }
};
} // namespace

TEST_F(ThrottleFixture, SecondQueryWhileOneIsOutstandingIsRefused)
{
    EXPECT_EQ(query.CheckRequestThrottle(), 0);
    EXPECT_EQ(query.CheckRequestThrottle(), -2);
    clock.Advance(30000);
    // 30000 ms is exactly the window and still refused; 31000 ms passes, so the window must be
    // strictly exceeded.
    EXPECT_EQ(query.CheckRequestThrottle(), -2); // 30 s is not more than the window
    clock.Advance(1000);
    EXPECT_EQ(query.CheckRequestThrottle(), 0);
}

TEST_F(ThrottleFixture, AnsweredQueryThenSameSecondIsRefusedByTheRate)
{
    CTempDir dir;
    CQuarnUserFlow flow;
    flow.Open("QueryRsp", dir.Prefix().c_str(), false);
    CQuarnWevoUserSubscriber subscriber(&flow, 4, nullptr, &clock);
    EXPECT_EQ(subscriber.CheckRequestThrottle(), 0);
    // Chain 'C' is not a last package, so the query stays outstanding.
    Answer(&subscriber, &flow, 'C'); // not the last package: still outstanding
    EXPECT_EQ(subscriber.CheckRequestThrottle(), -2);
    Answer(&subscriber, &flow);
    EXPECT_EQ(flow.GetCount(), 2);
    // The answer ended the outstanding query, but a second query in the same second exceeds the
    // rate.
    EXPECT_EQ(subscriber.CheckRequestThrottle(), -3);
    clock.Advance(1000);
    EXPECT_EQ(subscriber.CheckRequestThrottle(), 0);
}

TEST_F(ThrottleFixture, PerSecondLimitFromTheLoginAndZeroLimit)
{
    CTempDir dir;
    CQuarnUserFlow flow;
    flow.Open("QueryRsp", dir.Prefix().c_str(), false);
    CQuarnWevoUserSubscriber subscriber(&flow, 4, nullptr, &clock);
    subscriber.SetQueryLimitPerSecond(5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(subscriber.CheckRequestThrottle(), 0) << i;
        Answer(&subscriber, &flow);
    }
    // With a limit of 5, the sixth query in the same second is refused.
    EXPECT_EQ(subscriber.CheckRequestThrottle(), -3);

    subscriber.SetQueryLimitPerSecond(0);
    clock.Advance(1000);
    // Even a limit of 0 lets the first query of a new second through.
    EXPECT_EQ(subscriber.CheckRequestThrottle(), 0); // the first of a new second
    Answer(&subscriber, &flow);
    EXPECT_EQ(subscriber.CheckRequestThrottle(), -3);
}

TEST_F(ThrottleFixture, ResetClearsOutstandingButKeepsTheLimit)
{
    query.SetQueryLimitPerSecond(3);
    EXPECT_EQ(query.CheckRequestThrottle(), 0);
    query.ResetThrottle();
    EXPECT_EQ(query.CheckRequestThrottle(), 0);
    EXPECT_EQ(query.GetQueryLimitPerSecond(), 3u);
}

TEST_F(ThrottleFixture, ClockWrapDoesNotBlockQueries)
{
    clock.Set(0xFFFFFFFFu - 500);
    EXPECT_EQ(query.CheckRequestThrottle(), 0);
    query.ResetThrottle();
    // From 0xFFFFFFFF-500 to 700 is 500 + 1 + 700 = 1201 ms elapsed.
    clock.Set(700); // 32-bit milliseconds wrapped: time went on by 1.2 s
    EXPECT_EQ(query.CheckRequestThrottle(), 0);
    clock.Advance(31000);
    // 31000 ms after the query sent at 700, the window has passed despite the wrap.
    EXPECT_EQ(query.CheckRequestThrottle(), 0);
}

TEST(CQuarnWevoUserSubscriberTest, OutOfSequencePackagesAreDroppedAndNotCounted)
{
    CTempDir dir;
    CQuarnUserFlow flow;
    flow.Open("Private", dir.Prefix().c_str(), true);
    CQuarnWevoUserSubscriber subscriber(&flow, 2, nullptr);
    CWEVOPackage package;
    package.AllocateMax(100, 100);
    package.PreparePackage(0x5001, 'L', 0x11);
    package.SetSequenceSeries(2);
    // 1 is delivered, the repeated 1 is ignored, 3 is a gap and is dropped, and 2 is delivered,
    // giving a count of 2.
    for (uint32_t seq : {1u, 1u, 3u, 2u}) {
        package.SetSequenceNo(seq);
        subscriber.HandleMessage(&package);
    }
    EXPECT_EQ(subscriber.GetReceivedCount(), 2);
    EXPECT_EQ(subscriber.GetSequenceSeries(), 2);
    subscriber.SetCommPhaseNo(9);
    EXPECT_EQ(flow.GetCommPhaseNo(), 9);
    // A new communication phase restarts the received count.
    EXPECT_EQ(subscriber.GetReceivedCount(), 0);
}

TEST(CQuarnWevoUserSubscriberTest, CountsAreFollowedPastTheSignBitAndAcrossTheWrap)
{
    struct TCase
    {
        uint32_t count;
        uint32_t sequenceNo;
        int result;
        uint32_t countAfter;
    };
    // Counts compare as unsigned 32-bit: 0xFFFFFFFF followed by 0 is the next package, while 0
    // followed by 0xFFFFFFFF is one behind and so repeated.
    const TCase cases[] = {
        {0x7FFFFFFFu, 0x80000000u, WEVO_SUB_DELIVERED, 0x80000000u},
        {0x80000000u, 0x80000001u, WEVO_SUB_DELIVERED, 0x80000001u},
        {0x80000000u, 0x80000000u, WEVO_SUB_REPEATED, 0x80000000u},
        {0x80000000u, 0x80000003u, WEVO_SUB_GAP, 0x80000000u},
        {0xFFFFFFFFu, 0u, WEVO_SUB_DELIVERED, 0u},
        {0u, 0xFFFFFFFFu, WEVO_SUB_REPEATED, 0u},
        {5u, 7u, WEVO_SUB_GAP, 5u},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " then " << c.sequenceNo);
        CTempDir dir;
        CQuarnUserFlow flow;
        flow.Open("Private", dir.Prefix().c_str(), true);
        // Truncate sets the count the subscriber starts from.
        flow.Truncate(static_cast<int>(c.count));
        CQuarnWevoUserSubscriber subscriber(&flow, 2, nullptr);
        CWEVOSubEndPoint endPoint(&subscriber);
        CWEVOPackage package;
        package.AllocateMax(100, 100);
        package.PreparePackage(0xF001, 'L', 0x11);
        package.SetSequenceSeries(2);
        package.SetSequenceNo(c.sequenceNo);
        EXPECT_EQ(endPoint.HandlePackage(&package), c.result);
        EXPECT_EQ(static_cast<uint32_t>(subscriber.GetReceivedCount()), c.countAfter);
        flow.SaveCount();
        // The saved header holds trading day 0 and the count after the package.
        EXPECT_EQ(ReadFile(dir.File("Private.con")), Header(0, c.countAfter));
    }
}
