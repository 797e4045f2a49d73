#include "platform/CCountingSemaphore.h"
#include "platform/CMonotonicClock.h"
#include "platform/CPlatformThread.h"
#include "platform/CRecursiveMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

TEST(PlatformTest, ThreadIdsAreUniqueNonZeroAndStable)
{
    uint64_t mine = CPlatformThread::CurrentId();
    EXPECT_NE(0u, mine);
    EXPECT_EQ(mine, CPlatformThread::CurrentId());
    std::atomic<uint64_t> other{0};
    std::thread t([&] { other = CPlatformThread::CurrentId(); });
    t.join();
    EXPECT_NE(0u, other.load());
    EXPECT_NE(mine, other.load());
}

TEST(PlatformTest, ANewThreadAdoptsTheIdDrawnForIt)
{
    uint64_t drawn = CPlatformThread::NewId();
    std::atomic<uint64_t> seen{0};
    std::thread t([&] {
        CPlatformThread::AdoptId(drawn);
        seen = CPlatformThread::CurrentId();
    });
    t.join();
    EXPECT_EQ(drawn, seen.load());
    EXPECT_NE(drawn, CPlatformThread::CurrentId());
    EXPECT_NE(drawn, CPlatformThread::NewId());
}

struct StartArgs
{
    std::atomic<int> value{0};
};

void* StartRoutine(void* arg)
{
    static_cast<StartArgs*>(arg)->value = 42;
    return nullptr;
}

TEST(PlatformTest, StartAndJoin)
{
    StartArgs args;
    CPlatformThread::THandle handle;
    ASSERT_TRUE(CPlatformThread::Start(&StartRoutine, &args, &handle));
    EXPECT_TRUE(CPlatformThread::Join(handle));
    EXPECT_EQ(42, args.value.load());
}

TEST(PlatformTest, RecursiveMutexCanBeRetakenByItsHolderOnly)
{
    CRecursiveMutex mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    std::atomic<bool> otherGotIt{true};
    std::thread t([&] { otherGotIt = mutex.TryLock(); });
    t.join();
    EXPECT_FALSE(otherGotIt.load());
    mutex.Unlock();
    mutex.Unlock();
    std::thread t2([&] {
        otherGotIt = mutex.TryLock();
        if (otherGotIt)
            mutex.Unlock();
    });
    t2.join();
    EXPECT_TRUE(otherGotIt.load());
}

namespace {
// Whether another thread can take the mutex right now (released again at once).
bool OtherThreadCanTake(CRecursiveMutex& mutex)
{
    std::atomic<bool> took{false};
    std::thread t([&] {
        took = mutex.TryLock();
        if (took)
            mutex.Unlock();
    });
    t.join();
    return took.load();
}

// The mutex is held with one take open: still held for other threads until
// the calling thread releases it once more.
void ExpectFreedByOneRelease(CRecursiveMutex& mutex)
{
    EXPECT_FALSE(OtherThreadCanTake(mutex));
    mutex.Unlock();
    EXPECT_TRUE(OtherThreadCanTake(mutex));
}
} // namespace

TEST(PlatformTest, RecursiveMutexStaysHeldUntilEveryTakeIsReleased)
{
    CRecursiveMutex mutex;
    mutex.Lock();
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    for (int open = 3; open > 0; --open) {
        EXPECT_FALSE(OtherThreadCanTake(mutex)) << open << " takes open";
        mutex.Unlock();
    }
    EXPECT_TRUE(OtherThreadCanTake(mutex));
    // A release with nothing held does nothing: the next take still counts.
    mutex.Unlock();
    mutex.Lock();
    ExpectFreedByOneRelease(mutex);
}

TEST(PlatformTest, RecursiveMutexReleaseByAThreadThatDoesNotHoldItDoesNothing)
{
    CRecursiveMutex mutex;
    mutex.Lock();
    std::thread t([&] { mutex.Unlock(); });
    t.join();
    ExpectFreedByOneRelease(mutex);
}

TEST(PlatformTest, RecursiveMutexSerialisesThreadsTakingItAgain)
{
    CRecursiveMutex mutex;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            mutex.Lock();
            mutex.Lock();
            ++counter;
            mutex.Unlock();
            ++counter;
            mutex.Unlock();
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(3 * 2 * 20000, counter);
}

TEST(PlatformTest, CountingSemaphoreRejectsBadCountsAndRespectsItsBound)
{
    CCountingSemaphore bad(3, 2);
    EXPECT_FALSE(bad.IsValid());
    EXPECT_FALSE(bad.Wait());
    EXPECT_FALSE(bad.Post());
    CCountingSemaphore sem(0, 2);
    EXPECT_TRUE(sem.Post());
    EXPECT_TRUE(sem.Post());
    EXPECT_FALSE(sem.Post());
    EXPECT_TRUE(sem.Wait());
    EXPECT_TRUE(sem.Wait());
}

TEST(PlatformTest, MonotonicClockDoesNotGoBackAndSleepWaits)
{
    CMonotonicClock* clock = CMonotonicClock::Default();
    EXPECT_EQ(clock, CMonotonicClock::Default());
    uint32_t before = clock->NowMs();
    CPlatformThread::SleepMs(3);
    uint32_t after = clock->NowMs();
    EXPECT_GE(static_cast<uint32_t>(after - before), 3u);
    EXPECT_GT(CMonotonicClock::WallSeconds(), 1600000000);
}

} // namespace

#ifdef __linux__
#include "support/ThreadStack.h"

#include <pthread.h>

namespace {

// Sets the process's default stack size for new threads for the life of
// the object, then puts the one before back.
class CDefaultThreadStack
{
public:
    explicit CDefaultThreadStack(size_t size)
    {
        m_saved = pthread_getattr_default_np(&m_before) == 0;
        pthread_attr_t attr;
        if (m_saved && pthread_getattr_default_np(&attr) == 0) {
            m_set = pthread_attr_setstacksize(&attr, size) == 0 && pthread_setattr_default_np(&attr) == 0;
            pthread_attr_destroy(&attr);
        }
    }
    ~CDefaultThreadStack()
    {
        if (m_saved) {
            pthread_setattr_default_np(&m_before);
            pthread_attr_destroy(&m_before);
        }
    }
    bool IsSet() const { return m_set; }

private:
    pthread_attr_t m_before;
    bool m_saved = false;
    bool m_set = false;
};

void* RecordStack(void* arg)
{
    *static_cast<kqtest::TMemoryRange*>(arg) = kqtest::ThisThreadsStack();
    return nullptr;
}

} // namespace

// A started thread's stack is the process's default for new threads, but
// never less than the floor the library's deepest path needs: a default
// below it (an application's own choice) is raised, a larger one kept.
TEST(PlatformTest, AStartedThreadsStackIsTheDefaultButNeverBelowTheFloor)
{
    struct TCase
    {
        size_t defaultSize;
        size_t least;
    };
    const TCase cases[] = {
        {16 * 1024, CPlatformThread::kMinStackSize},
        {20 * 1024, CPlatformThread::kMinStackSize},
        {4 * 1024 * 1024, 4 * 1024 * 1024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.defaultSize);
        CDefaultThreadStack defaults(c.defaultSize);
        if (!defaults.IsSet()) {
            ADD_FAILURE() << "the system takes no default thread stack of this size";
            continue;
        }
        EXPECT_EQ(CPlatformThread::StackSize(), c.least);
        kqtest::TMemoryRange stack;
        CPlatformThread::THandle handle;
        ASSERT_TRUE(CPlatformThread::Start(&RecordStack, &stack, &handle));
        EXPECT_TRUE(CPlatformThread::Join(handle));
        // The thread's usable stack: the size asked for, less the guard
        // page the system may count in it (or more: the system may reuse
        // a larger stack an ended thread left).
        EXPECT_GE(stack.size + 64 * 1024, c.least);
    }
}
#endif
