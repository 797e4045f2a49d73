#include "event/CEventHandler.h"
#include "event/CSelectReactor.h"
#include "event/CTimerHeap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Fired timers as "name:id", in firing order.
typedef std::vector<std::string> TLog;

class TimerHandler : public CEventHandler
{
public:
    TimerHandler(CReactor* reactor, const char* name, TLog* log) : CEventHandler(reactor), m_name(name), m_log(log) {}
    std::function<void(int)> onTimer;
    void OnTimer(int timerId) override
    {
        m_log->push_back(m_name + ":" + std::to_string(timerId));
        if (onTimer)
            onTimer(timerId);
    }

private:
    std::string m_name;
    TLog* m_log;
};

// Handlers need a reactor for their destructor; it never runs here.
class TimerHeapTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kBase = 5000;
    TimerHeapTest() : heap(kBase) {}

    std::vector<const CEventHandler*> Order() const
    {
        std::vector<const CEventHandler*> order;
        for (const CTimerHeapNode& node : heap.GetNodes())
            order.push_back(node.pHandler);
        return order;
    }

    CSelectReactor reactor;
    TLog log;
    CTimerHeap heap;
};

TEST_F(TimerHeapTest, PopWalksTheHoleDownThenMovesTheLastNodeUp)
{
    TimerHandler a(&reactor, "a", &log), b(&reactor, "b", &log), c(&reactor, "c", &log), d(&reactor, "d", &log),
        e(&reactor, "e", &log);
    heap.RegisterTimer(&a, 1, 5);
    heap.RegisterTimer(&b, 1, 3);
    heap.RegisterTimer(&c, 1, 8);
    heap.RegisterTimer(&d, 1, 3);
    heap.RegisterTimer(&e, 1, 1);
    EXPECT_EQ(std::vector<const CEventHandler*>({&e, &b, &c, &a, &d}), Order());

    // Drop e (marked) by letting it fall due: the hole goes to the bottom
    // (via b, then a) and d climbs back only as far as it is smaller.
    heap.RemoveTimer(&e, 1);
    heap.Expire(kBase + 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(std::vector<const CEventHandler*>({&b, &d, &c, &a}), Order());
}

TEST_F(TimerHeapTest, EqualExpiriesFireInHeapOrderNotRegistrationOrder)
{
    TimerHandler w(&reactor, "w", &log), x(&reactor, "x", &log), y(&reactor, "y", &log), z(&reactor, "z", &log);
    heap.RegisterTimer(&w, 1, 1);
    heap.RegisterTimer(&x, 1, 2);
    heap.RegisterTimer(&y, 1, 2);
    heap.RegisterTimer(&z, 1, 9);
    heap.RemoveTimer(&w, 0);
    heap.Expire(kBase + 1);
    // Both children equal: the hole goes right, so y is the new top.
    EXPECT_EQ(std::vector<const CEventHandler*>({&y, &x, &z}), Order());
    heap.Expire(kBase + 2);
    EXPECT_EQ(TLog({"y:1", "x:1"}), log);
}

TEST_F(TimerHeapTest, PeriodicTimerIsReArmedFromTheTurnItFiredIn)
{
    TimerHandler t(&reactor, "t", &log);
    heap.RegisterTimer(&t, 7, 1000);
    EXPECT_FALSE(heap.HasExpired(0));
    heap.Expire(kBase + 999);
    EXPECT_TRUE(log.empty());
    heap.Expire(kBase + 1500); // late: the next one is due at 2500
    EXPECT_EQ(TLog({"t:7"}), log);
    heap.Expire(kBase + 2499);
    EXPECT_EQ(1u, log.size());
    heap.Expire(kBase + 2500);
    EXPECT_EQ(2u, log.size());
    EXPECT_EQ(2500u, heap.GetOffset());
    EXPECT_EQ(kBase, heap.GetBase());
}

TEST_F(TimerHeapTest, HasExpiredLooksAtTheOffsetOfTheLastExpire)
{
    TimerHandler t(&reactor, "t", &log);
    heap.RegisterTimer(&t, 1, 10);
    heap.Rebase(kBase + 10);
    EXPECT_TRUE(heap.HasExpired(0));
    heap.Rebase(kBase + 9);
    EXPECT_FALSE(heap.HasExpired(kBase + 100)); // the argument is not used
}

TEST_F(TimerHeapTest, TwoTimersDueTogetherFireInTheSameCall)
{
    TimerHandler a(&reactor, "a", &log), b(&reactor, "b", &log);
    heap.RegisterTimer(&a, 1, 100);
    heap.RegisterTimer(&b, 2, 100);
    heap.Expire(kBase + 100);
    EXPECT_EQ(2u, log.size());
}

TEST_F(TimerHeapTest, ZeroMsTimerFiresOncePerCall)
{
    TimerHandler t(&reactor, "t", &log);
    heap.RegisterTimer(&t, 1, 0);
    heap.Expire(kBase);
    EXPECT_EQ(1u, log.size());
    heap.Expire(kBase);
    EXPECT_EQ(2u, log.size());
}

TEST_F(TimerHeapTest, OneCallHandlesAtMostAsManyNodesAsTheHeapHeldAtItsStart)
{
    TimerHandler a(&reactor, "a", &log), b(&reactor, "b", &log);
    a.onTimer = [&](int) {
        if (log.size() == 1)
            heap.RegisterTimer(&b, 1, 0);
    };
    heap.RegisterTimer(&a, 1, 10);
    heap.Expire(kBase + 10); // one node at the start: b is not reached
    EXPECT_EQ(TLog({"a:1"}), log);
    // Two nodes now: the 0 ms timer of b is due, fires, is re-armed at the
    // same offset and fires again while the count lasts.
    heap.Expire(kBase + 10);
    EXPECT_EQ(TLog({"a:1", "b:1", "b:1"}), log);
}

TEST_F(TimerHeapTest, KillTimerInItsOwnOnTimerStopsItForGood)
{
    TimerHandler t(&reactor, "t", &log);
    t.onTimer = [&](int id) { heap.RemoveTimer(&t, id); };
    heap.RegisterTimer(&t, 3, 100);
    heap.Expire(kBase + 100);
    EXPECT_EQ(1u, log.size());
    EXPECT_EQ(1, heap.GetSize()); // marked, still in the heap
    heap.Expire(kBase + 200);
    EXPECT_EQ(1u, log.size());
    EXPECT_EQ(0, heap.GetSize()); // dropped when it fell due
}

TEST_F(TimerHeapTest, HandlerDestroyedInItsOwnOnTimer)
{
    TimerHandler* t = new TimerHandler(&reactor, "t", &log);
    // A handler's destructor kills its timers on its reactor's queue.
    CTimerHeap* reactorHeap = static_cast<CTimerHeap*>(reactor.GetTimerQueue());
    t->onTimer = [&](int) { delete t; };
    t->SetTimer(1, 10);
    reactorHeap->Expire(reactorHeap->GetBase() + 10);
    EXPECT_EQ(1u, log.size());
    reactorHeap->Expire(reactorHeap->GetBase() + 20);
    EXPECT_EQ(1u, log.size());
    EXPECT_EQ(0, reactorHeap->GetSize());
}

TEST_F(TimerHeapTest, RemoveTimerWithIdZeroMarksEveryTimerOfTheHandler)
{
    TimerHandler a(&reactor, "a", &log), b(&reactor, "b", &log);
    heap.RegisterTimer(&a, 0, 10);
    heap.RegisterTimer(&a, 4, 10);
    heap.RegisterTimer(&b, 4, 10);
    heap.RemoveTimer(&a, 4);
    heap.Expire(kBase + 10);
    EXPECT_EQ(TLog({"a:0", "b:4"}), log);
    log.clear();
    heap.RemoveTimer(&a, 0);
    heap.Expire(kBase + 20);
    EXPECT_EQ(TLog({"b:4"}), log);
}

TEST_F(TimerHeapTest, SetTimerReplacesTheSameIdAndIdZeroReplacesAll)
{
    CTimerHeap* reactorHeap = static_cast<CTimerHeap*>(reactor.GetTimerQueue());
    uint32_t base = reactorHeap->GetBase();
    TimerHandler t(&reactor, "t", &log), other(&reactor, "o", &log);
    t.SetTimer(5, 100);
    t.SetTimer(5, 300);
    other.SetTimer(5, 100000);
    t.SetTimer(6, 100);
    reactorHeap->Expire(base + 100);
    EXPECT_EQ(TLog({"t:6"}), log);
    reactorHeap->Expire(base + 300);
    EXPECT_EQ(TLog({"t:6", "t:6", "t:5"}), log);

    log.clear();
    t.SetTimer(1, 10);
    t.SetTimer(2, 10);
    t.SetTimer(0, 10); // removes the handler's other timers first
    other.KillTimer(5);
    reactorHeap->Expire(base + 310);
    EXPECT_EQ(TLog({"t:0"}), log);
}

TEST_F(TimerHeapTest, DayRebaseKeepsDueTimesAndFiresOverdueTimersAtOnce)
{
    const uint32_t day = 86400000u;
    TimerHandler late(&reactor, "late", &log), soon(&reactor, "soon", &log), marked(&reactor, "marked", &log);
    heap.RegisterTimer(&late, 1, static_cast<int>(day - 50));
    heap.RegisterTimer(&soon, 1, static_cast<int>(day + 400));
    heap.RegisterTimer(&marked, 1, static_cast<int>(day + 1000));
    heap.RemoveTimer(&marked, 1);

    heap.Expire(kBase + day); // exactly one day: no rebase yet
    EXPECT_EQ(kBase, heap.GetBase());
    EXPECT_EQ(TLog({"late:1"}), log);

    log.clear();
    heap.Expire(kBase + day + 100);
    EXPECT_EQ(kBase + day + 100, heap.GetBase());
    EXPECT_EQ(0u, heap.GetOffset());
    EXPECT_TRUE(log.empty());
    // soon was due 300 ms after that moment; the marked node was kept.
    EXPECT_EQ(3, heap.GetSize());
    heap.Expire(kBase + day + 399);
    EXPECT_TRUE(log.empty());
    heap.Expire(kBase + day + 400);
    EXPECT_EQ(TLog({"soon:1"}), log);

    // An overdue timer fires in the call that rebases.
    log.clear();
    heap.Expire(kBase + 2 * day + 500); // more than a day after the last rebase
    EXPECT_EQ(TLog({"late:1"}), log);
}

TEST_F(TimerHeapTest, ClockWrapIsPlainUnsignedArithmetic)
{
    CTimerHeap wrapping(0xFFFFFFF0u);
    TimerHandler t(&reactor, "t", &log);
    wrapping.RegisterTimer(&t, 1, 100);
    wrapping.Expire(0x53u);
    EXPECT_TRUE(log.empty());
    wrapping.Expire(0x54u); // 0xFFFFFFF0 + 100
    EXPECT_EQ(1u, log.size());
    EXPECT_EQ(100u, wrapping.GetOffset());
}

} // namespace
