/*
 * Tests for the event queue. A ring of size n holds n-1 posted events and keeps their order after
 * wrapping. Sent events always pop before posted ones, and each kind pops oldest first.
 * PurgeHandler clears the handler of every pending event of the given handler, whether sent or
 * posted.
 */
#include "event/CEventQueue.h"

#include <gtest/gtest.h>

namespace {

// The fake handler addresses are only compared and never dereferenced.
CEventHandler* const kH1 = reinterpret_cast<CEventHandler*>(0x1000);
CEventHandler* const kH2 = reinterpret_cast<CEventHandler*>(0x2000);

TSyncEvent MakeSync(CEventHandler* handler, int id)
{
    // dwParam is id * 10, so MakeSync(kH2, 101) gives the 1010 checked below.
    TSyncEvent record = {handler, id, id * 10, nullptr, nullptr, 0, nullptr};
    return record;
}

TEST(EventQueueTest, HoldsSizeMinusOnePostedEvents)
{
    CEventQueue queue(8);
    // With size 8, seven posts fit and the eighth is refused.
    for (int i = 0; i < 7; i++)
        ASSERT_TRUE(queue.AddPostEvent(kH1, i, 0, nullptr));
    EXPECT_FALSE(queue.AddPostEvent(kH1, 99, 0, nullptr));
    TEvent event;
    ASSERT_TRUE(queue.PopEvent(&event));
    EXPECT_EQ(0, event.nEventID);
    // One pop frees exactly one slot: the next post fits, and the one after it is refused again.
    EXPECT_TRUE(queue.AddPostEvent(kH1, 7, 0, nullptr));
    EXPECT_FALSE(queue.AddPostEvent(kH1, 99, 0, nullptr));
    // The ring wrapped; order is kept.
    for (int i = 1; i <= 7; i++) {
        ASSERT_TRUE(queue.PopEvent(&event));
        EXPECT_EQ(i, event.nEventID);
        EXPECT_EQ(nullptr, event.pSyncEvent);
    }
    EXPECT_FALSE(queue.PopEvent(&event));
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(EventQueueTest, SentEventsComeBeforePostedOnesEachOldestFirst)
{
    CEventQueue queue(16);
    TSyncEvent s1 = MakeSync(kH2, 101);
    TSyncEvent s2 = MakeSync(kH1, 102);
    // Posted first but popped third, since both sent events come ahead of it.
    queue.AddPostEvent(kH1, 1, 11, reinterpret_cast<void*>(0x5));
    queue.AddSyncEvent(&s1);
    queue.AddPostEvent(kH1, 2, 0, nullptr);
    queue.AddSyncEvent(&s2);
    EXPECT_FALSE(queue.IsEmpty());

    TEvent event;
    ASSERT_TRUE(queue.PopEvent(&event));
    EXPECT_EQ(101, event.nEventID);
    EXPECT_EQ(kH2, event.pEventHandler);
    EXPECT_EQ(1010, event.dwParam);
    EXPECT_EQ(&s1, event.pSyncEvent);
    ASSERT_TRUE(queue.PopEvent(&event));
    EXPECT_EQ(&s2, event.pSyncEvent);
    ASSERT_TRUE(queue.PopEvent(&event));
    EXPECT_EQ(1, event.nEventID);
    EXPECT_EQ(11, event.dwParam);
    EXPECT_EQ(reinterpret_cast<void*>(0x5), event.pParam);
    ASSERT_TRUE(queue.PopEvent(&event));
    EXPECT_EQ(2, event.nEventID);
    EXPECT_FALSE(queue.PopEvent(&event));
}

TEST(EventQueueTest, PurgeHandlerRetargetsPendingEventsToTheDispatcher)
{
    CEventQueue queue(4);
    // Move the ring's read index so that the pending range wraps.
    TEvent event;
    // Two posts and two pops advance the read position by two, so the three later posts, the full
    // capacity of a size-4 ring, wrap past its end.
    queue.AddPostEvent(kH2, 0, 0, nullptr);
    queue.AddPostEvent(kH2, 0, 0, nullptr);
    queue.PopEvent(&event);
    queue.PopEvent(&event);
    queue.AddPostEvent(kH1, 1, 0, nullptr);
    queue.AddPostEvent(kH2, 2, 0, nullptr);
    queue.AddPostEvent(kH1, 3, 0, nullptr);
    TSyncEvent s1 = MakeSync(kH1, 4);
    TSyncEvent s2 = MakeSync(kH2, 5);
    queue.AddSyncEvent(&s1);
    queue.AddSyncEvent(&s2);

    queue.PurgeHandler(kH1);

    // kH1's events keep their place in the order but lose their handler, while kH2's events are
    // untouched.
    CEventHandler* expected[] = {nullptr, kH2, nullptr, kH2, nullptr};
    int expectedIds[] = {4, 5, 1, 2, 3};
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(queue.PopEvent(&event));
        EXPECT_EQ(expectedIds[i], event.nEventID);
        EXPECT_EQ(expected[i], event.pEventHandler) << "event " << expectedIds[i];
    }
    EXPECT_TRUE(queue.IsEmpty());
}

} // namespace
