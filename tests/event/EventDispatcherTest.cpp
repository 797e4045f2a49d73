/*
 * Exercises CEventDispatcher through CountingReactor, whose turn and wake-up counters, clock reads
 * and thread checks let each test pin down when and where an event ran. It covers the bounded
 * event queue, how PostEvent and SendEvent differ in order and thread, what Stop(0) and Stop(255)
 * do from each thread and before or after the loop, and wake-ups during a long poll. It also
 * covers timers on a manual clock across the 32-bit wrap, and the debug-only checks on
 * reactor-only calls. The gates in BlockingHandler hold the reactor thread inside one delivery, so
 * tests can fill the queue or line up senders before anything runs.
 */
#include "EventTestUtil.h"
#include "platform/SocketApi.h"
#include "support/SocketPair.h"

#include "event/CEventDispatcher.h"
#include "event/CEventQueue.h"
#include "support/EventRecorder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace kqtest;
using namespace eventtest;

namespace {

// One delivery as seen by the handler: the reactor's turn count shows which loop turn ran it, and
// the thread id shows whether a send ran on the caller's thread instead of the loop's.
struct TRecord
{
    int eventId;
    uint64_t turn;
    bool onReactorThread;
    std::thread::id thread;
};

// Records every event it receives; returns the event id times 10.
class RecordingHandler : public CEventHandler
{
public:
    // The optional shared counter survives the handler, so a test can check after deleting it that
    // no delivery ever reached it.
    RecordingHandler(CountingReactor* reactor, std::atomic<int>* calls = nullptr)
        : CEventHandler(reactor), m_counting(reactor), m_calls(calls)
    {
    }
    std::function<void(int)> onEvent;

    // Returns eventId * 10 so that a SendEvent result such as 20 for event 2 proves the value came
    // from this handler's run.
    int HandleEvent(int eventId, int, void*) override
    {
        m_records.Add(TRecord{eventId, m_counting->Turns(), m_counting->IsCurrentThread(), std::this_thread::get_id()});
        if (m_calls != nullptr)
            m_calls->fetch_add(1);
        // The hook runs after the record is added, so events it posts are recorded after the
        // current one, and a repost from event 0 runs while its queue slot is already free.
        if (onEvent)
            onEvent(eventId);
        return eventId * 10;
    }
    std::vector<TRecord> Records() const { return m_records.Snapshot(); }
    size_t Count() const { return m_records.Size(); }
    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        for (const TRecord& record : Records())
            ids.push_back(record.eventId);
        return ids;
    }

private:
    CountingReactor* m_counting;
    std::atomic<int>* m_calls;
    EventRecorder<TRecord> m_records;
};

// Blocks the reactor thread inside HandleEvent until its gate opens, then
// runs an optional action there.
class BlockingHandler : public CEventHandler
{
public:
    explicit BlockingHandler(CReactor* reactor) : CEventHandler(reactor) {}
    Gate entered;
    Gate release;
    std::function<void()> afterRelease;
    // entered opens before the wait, so the test knows the reactor thread is inside this delivery
    // and that no other event runs until release opens; afterRelease still runs on the reactor
    // thread, before the queued events.
    int HandleEvent(int, int, void*) override
    {
        entered.Open();
        release.Wait();
        if (afterRelease)
            afterRelease();
        return 0;
    }
};

// Records the events that reach the dispatcher itself (null handler).
class OwnEventReactor : public CountingReactor
{
public:
    // The dispatcher handles events itself when their handler is gone; recording them here shows
    // which events were redirected, and in what order.
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        m_ownEvents.Add(eventId);
        return CountingReactor::HandleEvent(eventId, dwParam, pParam);
    }
    std::vector<int> OwnEvents() const { return m_ownEvents.Snapshot(); }

private:
    EventRecorder<int> m_ownEvents;
};

// 2047 posts fill the queue and the next is refused, whether it comes through a handler or
// straight through the reactor with a null handler. Once event 0 is being handled its slot is
// free, so the repost of 5000 is accepted, giving 2048 deliveries with 5000 last.
TEST(EventDispatcherTest, QueueHolds2047PendingPostsAndAcceptsAgainAfterADelivery)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    std::atomic<int> repostResult{-1};
    handler.onEvent = [&](int id) {
        if (id == 0)
            repostResult = handler.PostEvent(5000, 0, nullptr) ? 1 : 0;
    };
    for (int i = 0; i < 2047; i++)
        ASSERT_TRUE(handler.PostEvent(i, 0, nullptr)) << i;
    EXPECT_FALSE(handler.PostEvent(9999, 0, nullptr));
    EXPECT_FALSE(reactor.PostEvent(nullptr, 9999, 0, nullptr));

    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 2048; }));
    EXPECT_EQ(1, repostResult.load());
    std::vector<int> ids = handler.Ids();
    EXPECT_EQ(0, ids.front());
    EXPECT_EQ(2046, ids[2046]);
    EXPECT_EQ(5000, ids.back());
}

// On the reactor's own thread SendEvent runs the handler inline and returns its result at once,
// ahead of event 1 posted just before it, which is delivered later in the loop.
TEST(EventDispatcherTest, SendOnOwnThreadIsHandledInlineAheadOfQueuedEvents)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    RunOnReactor call(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));

    std::vector<int> order;
    int sendResult = 0;
    call.Call([&] {
        handler.PostEvent(1, 0, nullptr);
        sendResult = handler.SendEvent(2, 0, nullptr);
        order = handler.Ids();
        return 0;
    });
    EXPECT_EQ(20, sendResult);
    EXPECT_EQ(std::vector<int>({2}), order); // 1 was still queued
    ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 2; }));
    EXPECT_EQ(std::vector<int>({2, 1}), handler.Ids());
    for (const TRecord& record : handler.Records())
        EXPECT_TRUE(record.onReactorThread);
}

// The blocker keeps the loop busy, so posts 10 and 11 and the send of 12 all wait in the queue.
// Once it is released the send is handled first, and its result 120 goes back to the waiting
// sender thread.
TEST(EventDispatcherTest, SendFromAnotherThreadIsHandledBeforeQueuedPosts)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    BlockingHandler blocker(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));

    ASSERT_TRUE(blocker.PostEvent(1, 0, nullptr));
    ASSERT_TRUE(blocker.entered.Wait());
    handler.PostEvent(10, 0, nullptr);
    handler.PostEvent(11, 0, nullptr);
    // Baseline for the sender's own wake request, which is the only sign from outside that its
    // event is queued.
    uint64_t wakes = reactor.WakeRequests();
    std::atomic<int> sendResult{0};
    std::thread sender([&] { sendResult = handler.SendEvent(12, 0, nullptr); });
    // The sender wakes the reactor right after queueing its record.
    ASSERT_TRUE(WaitUntil([&] { return reactor.WakeRequests() > wakes; }));
    EXPECT_EQ(0u, handler.Count());
    blocker.release.Open();
    sender.join();
    EXPECT_EQ(120, sendResult.load());
    ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 3; }));
    EXPECT_EQ(std::vector<int>({12, 10, 11}), handler.Ids());
    for (const TRecord& record : handler.Records())
        EXPECT_TRUE(record.onReactorThread);
}

// Before the loop thread exists, a send is handled inline on the caller's thread, while the post
// waits and runs on the reactor thread once the loop starts.
TEST(EventDispatcherTest, SendBeforeTheThreadStartsRunsOnTheCallersThread)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    handler.PostEvent(1, 0, nullptr);
    EXPECT_EQ(20, handler.SendEvent(2, 0, nullptr));
    ASSERT_EQ(1u, handler.Count()); // the posted event waits for the loop
    EXPECT_EQ(std::this_thread::get_id(), handler.Records()[0].thread);
    EXPECT_EQ(2, handler.Records()[0].eventId);

    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 2; }));
    EXPECT_EQ(1, handler.Records()[1].eventId);
    EXPECT_TRUE(handler.Records()[1].onReactorThread);
}

// After the loop has ended a send also runs inline on the caller's thread; without a loop to
// deliver it, it would block for ever.
TEST(EventDispatcherTest, SendAfterTheLoopStoppedRunsOnTheCallersThread)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    reactor.Stop(0);
    reactor.Join();
    EXPECT_FALSE(reactor.IsRunning());
    EXPECT_EQ(30, handler.SendEvent(3, 0, nullptr));
    EXPECT_EQ(std::this_thread::get_id(), handler.Records().at(0).thread);
}

// Stop(255) from another thread only asks the loop to end and does not wait: the loop is still
// blocked in the handler when Stop returns, and it exits only after release.
TEST(EventDispatcherTest, Stop255FromAnotherThreadReturnsAtOnce)
{
    CountingReactor reactor;
    BlockingHandler blocker(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    ASSERT_TRUE(blocker.PostEvent(1, 0, nullptr));
    ASSERT_TRUE(blocker.entered.Wait());

    reactor.Stop(255); // returns while the reactor is still blocked
    EXPECT_TRUE(reactor.IsRunning());
    EXPECT_FALSE(reactor.Exited().IsOpen());
    blocker.release.Open();
    EXPECT_TRUE(reactor.Exited().Wait());
    reactor.Join();
    EXPECT_FALSE(reactor.IsRunning());
}

// A stop posted to a full queue cannot be queued; it still ends the loop,
// after the events queued before it.
TEST(EventDispatcherTest, Stop255OnAFullQueueStillEndsTheLoop)
{
    // The queue takes 2047 posts here because the blocker's event was already taken off it.
    // Stop(255) finds no room, yet the loop still ends, and only after delivering every queued
    // post.
    CountingReactor reactor;
    BlockingHandler blocker(&reactor);
    RecordingHandler handler(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    ASSERT_TRUE(blocker.PostEvent(1, 0, nullptr));
    ASSERT_TRUE(blocker.entered.Wait());
    int queued = 0;
    while (handler.PostEvent(queued, 0, nullptr))
        queued++;
    ASSERT_EQ(2047, queued);

    reactor.Stop(255); // the queue has no room for the stop event
    blocker.release.Open();
    ASSERT_TRUE(reactor.Exited().Wait());
    reactor.Join();
    EXPECT_FALSE(reactor.IsRunning());
    EXPECT_EQ(static_cast<size_t>(queued), handler.Count());
}

// A thread whose InitInstance refuses to run ends without its loop: the
// dispatcher no longer counts as running, a sender that was waiting gets
// its event handled, and later sends and stops do not wait for a loop.
TEST(EventDispatcherTest, AThreadThatEndsWithoutItsLoopReleasesItsSenders)
{
    // InitInstance blocks until released and then refuses, so the thread ends without running its
    // loop while a send is already waiting.
    class RefusingReactor : public CountingReactor
    {
    public:
        bool InitInstance() override
        {
            entered.Open();
            release.Wait();
            return false;
        }
        Gate entered;
        Gate release;
    };
    RefusingReactor reactor;
    RecordingHandler handler(&reactor);
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(reactor.entered.Wait());
    std::atomic<int> sendResult{0};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        sendResult = handler.SendEvent(4, 0, nullptr);
        sent = true;
    });
    // A wake request shows the sender has queued its event before the thread is allowed to give
    // up.
    ASSERT_TRUE(WaitUntil([&] { return reactor.WakeRequests() > 0; })); // queued
    reactor.release.Open();
    EXPECT_TRUE(WaitUntil([&] { return sent.load(); }));
    // Without this stop, a sender still stuck would block the join below for ever.
    if (!sent.load())
        reactor.Stop(255); // unstick the test
    sender.join();
    reactor.Join();
    EXPECT_EQ(40, sendResult.load());
    EXPECT_FALSE(reactor.IsRunning());
    // Nothing waits for the missing loop any more.
    EXPECT_EQ(50, handler.SendEvent(5, 0, nullptr));
    reactor.Stop(0);
}

// Stop(0) from another thread waits until the loop has handled it: the stopper sees the gate
// already open and the loop no longer running when Stop returns.
TEST(EventDispatcherTest, StopWithOtherCodeFromAnotherThreadWaitsForTheDelivery)
{
    CountingReactor reactor;
    BlockingHandler blocker(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    ASSERT_TRUE(blocker.PostEvent(1, 0, nullptr));
    ASSERT_TRUE(blocker.entered.Wait());

    uint64_t wakes = reactor.WakeRequests();
    std::atomic<bool> releasedBeforeReturn{false};
    std::atomic<bool> runningAfterReturn{true};
    std::thread stopper([&] {
        reactor.Stop(0);
        releasedBeforeReturn = blocker.release.IsOpen();
        runningAfterReturn = reactor.IsRunning();
    });
    ASSERT_TRUE(WaitUntil([&] { return reactor.WakeRequests() > wakes; }));
    blocker.release.Open();
    stopper.join();
    EXPECT_TRUE(releasedBeforeReturn.load());
    EXPECT_FALSE(runningAfterReturn.load());
    reactor.Join();
}

// Stop(0) on the loop's own thread marks it not running at once, but the current turn finishes;
// event 7, posted after the stop, is still delivered in that same turn, and no further turn
// starts.
TEST(EventDispatcherTest, StopOnOwnThreadEndsTheLoopAfterTheCurrentTurn)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    RunOnReactor call(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));

    bool runningAfterStop = true;
    uint64_t turn = 0;
    call.Call([&] {
        reactor.Stop(0);
        runningAfterStop = reactor.IsRunning();
        turn = reactor.Turns();
        handler.PostEvent(7, 0, nullptr);
        return 0;
    });
    EXPECT_FALSE(runningAfterStop);
    reactor.Join();
    // Events queued in the stopping turn are still delivered in that turn.
    ASSERT_EQ(1u, handler.Count());
    EXPECT_EQ(turn, handler.Records()[0].turn);
    EXPECT_EQ(turn, reactor.Turns());
}

// Stop(255) on its own thread only queues the stop, so the loop still counts as running until it
// handles that event.
TEST(EventDispatcherTest, Stop255OnOwnThreadPostsTheStop)
{
    CountingReactor reactor;
    RunOnReactor call(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    bool runningAfterStop = false;
    call.Call([&] {
        reactor.Stop(255);
        runningAfterStop = reactor.IsRunning();
        return 0;
    });
    EXPECT_TRUE(runningAfterStop);
    EXPECT_TRUE(reactor.Exited().Wait());
    reactor.Join();
}

// Stop(0) before Create runs inline on the caller's thread and leaves no trace, so a loop started
// later keeps running; several turns are awaited to show it did not end.
TEST(EventDispatcherTest, StopOtherCodeBeforeStartDoesNothing)
{
    CountingReactor reactor;
    reactor.Stop(0); // handled inline on this thread: not the loop's own
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    ASSERT_TRUE(WaitUntil([&] { return reactor.Turns() > 3; }));
    EXPECT_TRUE(reactor.IsRunning());
}

// A stop sent after Create but before the loop's first turn reaches the loop
// (it is queued, not handled and lost on the sender's thread), so Join ends.
TEST(EventDispatcherTest, StopSentBeforeTheFirstTurnEndsTheLoop)
{
    // InitInstance holds the new thread before its first turn until the promise is set, leaving a
    // window in which Stop can be called.
    class SlowStartReactor : public CountingReactor
    {
    public:
        bool InitInstance() override
        {
            m_release.get_future().wait();
            return true;
        }
        std::promise<void> m_release;
    };
    SlowStartReactor reactor;
    ASSERT_TRUE(reactor.Create());
    std::promise<void> stopped;
    std::thread stopper([&] {
        reactor.Stop(0);
        stopped.set_value();
    });
    std::future<void> stoppedFuture = stopped.get_future();
    // The stop waits for the loop, which has not begun yet.
    EXPECT_EQ(std::future_status::timeout, stoppedFuture.wait_for(std::chrono::milliseconds(20)));
    reactor.m_release.set_value();
    // The loop must have taken at least one turn and then stopped; Stop returning alone would not
    // prove that the stop reached the loop.
    bool ended = stoppedFuture.wait_for(std::chrono::milliseconds(kqtest::kWaitCapMs)) == std::future_status::ready &&
                 WaitUntil([&] { return reactor.Turns() > 0; }) && WaitUntil([&] { return !reactor.IsRunning(); });
    if (!ended)
        reactor.Stop(255); // unstick the loop so the test can fail cleanly
    stopper.join();
    reactor.Join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(reactor.IsRunning());
}

// Events 10 to 13 are each posted from inside the previous delivery; all four share one turn
// number, so the loop drains newly posted events before it waits again.
TEST(EventDispatcherTest, EventPostedToItselfInHandleEventIsDeliveredInTheSameTurn)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    handler.onEvent = [&](int id) {
        if (id < 13)
            handler.PostEvent(id + 1, 0, nullptr);
    };
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    handler.PostEvent(10, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 4; }));
    std::vector<TRecord> records = handler.Records();
    for (const TRecord& record : records)
        EXPECT_EQ(records[0].turn, record.turn) << record.eventId;
}

// The victim is deleted on the reactor thread while its post of 21 and its send of 22 are still
// queued. Neither reaches it: both go to the dispatcher's own HandleEvent, the send first, and the
// waiting sender is released with 0.
TEST(EventDispatcherTest, DestroyedHandlersQueuedEventsGoToTheDispatcherAndReleaseSendersWithZero)
{
    OwnEventReactor reactor;
    BlockingHandler blocker(&reactor);
    std::atomic<int> victimCalls{0};
    RecordingHandler* victim = new RecordingHandler(&reactor, &victimCalls);
    blocker.afterRelease = [&] { delete victim; };
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));

    ASSERT_TRUE(blocker.PostEvent(1, 0, nullptr));
    ASSERT_TRUE(blocker.entered.Wait());
    ASSERT_TRUE(victim->PostEvent(21, 0, nullptr));
    uint64_t wakes = reactor.WakeRequests();
    std::atomic<int> sendResult{-1};
    std::thread sender([&] { sendResult = victim->SendEvent(22, 0, nullptr); });
    ASSERT_TRUE(WaitUntil([&] { return reactor.WakeRequests() > wakes; }));
    blocker.release.Open(); // the victim is deleted on the reactor thread
    sender.join();
    EXPECT_EQ(0, sendResult.load());
    EXPECT_EQ(0, victimCalls.load());
    ASSERT_TRUE(WaitUntil([&] { return reactor.OwnEvents().size() == 2; }));
    EXPECT_EQ(std::vector<int>({22, 21}), reactor.OwnEvents());
}

// The wait of a polling step ends as soon as work is posted: with a poll
// time-out of a minute, these only finish because the wake-up works.
class WakeUpTest : public ::testing::TestWithParam<bool>
{
};

// A handler with an idle socket (never ready) to make the poll set non-empty.
class IdleSocketHandler : public CEventHandler
{
public:
    explicit IdleSocketHandler(CReactor* reactor) : CEventHandler(reactor)
    {
        // Nothing in the shown code ever writes to the other end, so the read end never becomes
        // ready and the poll can only end by time-out or wake-up.
        kqtest::StreamSocketPair(m_fds);
    }
    ~IdleSocketHandler() override
    {
        CloseSocket(m_fds[0]);
        CloseSocket(m_fds[1]);
    }
    void GetIds(int* readId, int* writeId) override
    {
        *readId = m_fds[0];
        *writeId = 0;
    }

private:
    int m_fds[2];
};

// With a 60-second poll time-out, the post, the send and the stop each finish in time only if they
// wake the waiting loop; the post and the send account for the two wake-ups that are at least
// expected.
TEST_P(WakeUpTest, PostSendAndStopEndTheWait)
{
    CountingReactor reactor;
    reactor.SetPollTimeout(60000);
    RecordingHandler handler(&reactor);
    IdleSocketHandler idle(&reactor);
    if (GetParam())
        reactor.RegisterIO(&idle);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    // Let the loop settle into a long wait first.
    ASSERT_TRUE(WaitUntil([&] { return reactor.Turns() >= 1; }));

    ASSERT_TRUE(handler.PostEvent(1, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 1; }));

    Gate sent;
    std::atomic<int> result{0};
    std::thread sender([&] {
        result = handler.SendEvent(2, 0, nullptr);
        sent.Open();
    });
    bool delivered = sent.Wait();
    EXPECT_TRUE(delivered);
    if (!delivered)
        handler.PostEvent(3, 0, nullptr); // unblock before joining
    sender.join();
    EXPECT_EQ(20, result.load());
    EXPECT_GE(reactor.GetWakeUpCount(), 2u);

    reactor.Stop(255);
    EXPECT_TRUE(reactor.Exited().Wait());
}

INSTANTIATE_TEST_SUITE_P(IdleAndWithSocket, WakeUpTest, ::testing::Bool());

// A post made on the loop's own thread is delivered in the current turn, so it asks for no
// wake-up, and the wake counter stays unchanged across it.
TEST(EventDispatcherTest, PostsFromOwnThreadDoNotWakeTheLoop)
{
    CountingReactor reactor;
    RecordingHandler handler(&reactor);
    RunOnReactor call(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    uint64_t before = 0;
    uint64_t after = 0;
    call.Call([&] {
        before = reactor.WakeRequests();
        handler.PostEvent(1, 0, nullptr);
        after = reactor.WakeRequests();
        return 0;
    });
    EXPECT_EQ(before, after);
    ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 1; }));
}

// Timers driven by an injected clock that also crosses the 32-bit wrap.
class CountingTimerHandler : public CEventHandler
{
public:
    // OnTimer stores the dispatcher's clock reading at the moment of firing, so tests can check
    // the exact expiry time.
    explicit CountingTimerHandler(CReactor* reactor) : CEventHandler(reactor) {}
    std::atomic<int> fired{0};
    std::atomic<uint32_t> clockAtLastFire{0};
    void OnTimer(int) override
    {
        clockAtLastFire = static_cast<CEventDispatcher*>(GetReactor())->GetClock();
        fired++;
    }
};

// Waits until the loop has read the clock often enough that at least one
// timer expiry has run with the current reading.
void WaitForExpiry(ManualClock& clock)
{
    // Three more clock reads after the advance mean at least one timer check ran at the current
    // reading, so a timer that has not fired by then was not due.
    uint64_t reads = clock.Reads();
    ASSERT_TRUE(WaitUntil([&] { return clock.Reads() >= reads + 3; }));
}

// Start 256 ms before the 32-bit wrap. 0xFFFFFF00 + 1000 passes 0xFFFFFFFF after 256 ms and lands
// on 744, which is 0x2E8, so expiry must be compared with wrapping arithmetic. Next, a jump of
// over a day must fire the overdue timer just once, and then count its 1000 ms period from the new
// time.
TEST(EventDispatcherTest, TimersFollowTheInjectedClockAcrossTheWrapAndTheDayRebase)
{
    const uint32_t start = 0xFFFFFF00u;
    ManualClock clock(start);
    CountingReactor reactor(&clock);
    CountingTimerHandler timer(&reactor);
    RunOnReactor call(&reactor);
    LoopGuard guard(&reactor);
    ASSERT_TRUE(StartLoop(&reactor));
    // SetTimer is a reactor-only call once the loop runs, so the timer is armed on the loop's
    // thread.
    call.Call([&] {
        timer.SetTimer(1, 1000);
        return 0;
    });

    clock.Advance(999);
    WaitForExpiry(clock);
    EXPECT_EQ(0, timer.fired.load());
    clock.Advance(1); // 0xFFFFFF00 + 1000 wraps to 0x2E8
    ASSERT_TRUE(WaitUntil([&] { return timer.fired.load() == 1; }));
    EXPECT_EQ(0x2E8u, timer.clockAtLastFire.load());
    WaitForExpiry(clock);
    EXPECT_EQ(1, timer.fired.load()); // re-armed 1000 ms after that turn

    // More than a day later: the overdue timer fires at once, then keeps
    // its period counted from the new base.
    clock.Advance(86400000u + 100u);
    ASSERT_TRUE(WaitUntil([&] { return timer.fired.load() == 2; }));
    WaitForExpiry(clock);
    EXPECT_EQ(2, timer.fired.load());
    clock.Advance(999);
    WaitForExpiry(clock);
    EXPECT_EQ(2, timer.fired.load());
    clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return timer.fired.load() == 3; }));

    // After KillTimer, 5 seconds of clock time must pass with no further firing.
    call.Call([&] {
        timer.KillTimer(1);
        return 0;
    });
    clock.Advance(5000);
    WaitForExpiry(clock);
    EXPECT_EQ(3, timer.fired.load());
}

} // namespace

namespace {

// Calls one reactor-only operation on the test's thread while the loop runs.
[[maybe_unused]] void CallOffTheLoopThread(const std::string& operation)
{
    // Starts the loop and then makes one reactor-only call from the test's thread; any name not
    // listed deletes the handler off the loop thread. The function is referenced only in debug
    // builds, hence [[maybe_unused]].
    CountingReactor reactor;
    CEventHandler* handler = new CEventHandler(&reactor);
    if (!StartLoop(&reactor))
        return;
    if (operation == "RegisterIO")
        reactor.RegisterIO(handler);
    else if (operation == "RemoveIO")
        reactor.RemoveIO(handler);
    else if (operation == "RegisterTimer")
        handler->SetTimer(1, 1000);
    else if (operation == "RemoveTimer")
        handler->KillTimer(1);
    else
        delete handler;
}

} // namespace

TEST(EventDispatcherDeathTest, ReactorOnlyOperationsOffTheLoopThreadEndTheProcessInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#else
    // The threadsafe style runs each death case in a fresh child process, which is needed because
    // a reactor thread is running when the call is made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, const char*> cases[] = {
        {"RegisterIO", "RegisterIO called off the reactor's thread"},
        {"RemoveIO", "RemoveIO called off the reactor's thread"},
        {"RegisterTimer", "RegisterTimer called off the reactor's thread"},
        {"RemoveTimer", "RemoveTimer called off the reactor's thread"},
        {"destruction", "Event handler destruction called off the reactor's thread"},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(CallOffTheLoopThread(c.first), c.second) << c.first;
    // Before the loop runs, any thread may call them.
    CountingReactor idle;
    // This reactor's loop never starts, so the same calls are allowed here from the test's thread,
    // and none of them ends the process.
    CEventHandler handler(&idle);
    idle.RegisterIO(&handler);
    handler.SetTimer(1, 1000);
    handler.KillTimer(1);
    idle.RemoveIO(&handler);
#endif
}
