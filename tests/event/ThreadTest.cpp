#include "EventTestUtil.h"

#include "platform/CDesignError.h"
#include "platform/CRuntimeError.h"
#include "platform/CMutex.h"
#include "platform/CMutexGuard.h"
#include "event/CSemaphore.h"
#include "event/CThread.h"
#include "support/BlockingCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kqtest;
using namespace eventtest;

namespace {

class RecordingThread : public CThread
{
public:
    bool initResult = true;
    std::atomic<bool> ran{false};
    std::atomic<bool> currentInRun{false};
    std::atomic<uint64_t> idSeenInRun{0};
    std::atomic<bool> exited{false};

    bool InitInstance() override { return initResult; }
    void Run() override
    {
        currentInRun = IsCurrentThread();
        idSeenInRun = GetThreadId();
        ran = true;
    }
    void ExitInstance() override { exited = true; }
};

TEST(ThreadTest, KnowsItsOwnIdBeforeRun)
{
    RecordingThread thread;
    EXPECT_EQ(0u, thread.GetThreadId());
    EXPECT_FALSE(thread.IsCurrentThread());
    ASSERT_TRUE(thread.Create());
    uint64_t id = thread.GetThreadId();
    EXPECT_NE(0u, id);
    EXPECT_FALSE(thread.IsCurrentThread());
    thread.Join();
    EXPECT_TRUE(thread.ran);
    EXPECT_TRUE(thread.currentInRun);
    EXPECT_EQ(id, thread.idSeenInRun.load());
    EXPECT_TRUE(thread.exited);
}

TEST(ThreadTest, FailedInitInstanceSkipsRunButExits)
{
    RecordingThread thread;
    thread.initResult = false;
    ASSERT_TRUE(thread.Create());
    thread.Join();
    EXPECT_FALSE(thread.ran);
    EXPECT_TRUE(thread.exited);
}

TEST(ThreadTest, JoinTwiceAndCreateAgainAfterJoin)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_FALSE(thread.Create()); // still owns a running or unjoined thread
    thread.Join();
    thread.Join();
    uint64_t first = thread.GetThreadId();
    thread.ran = false;
    ASSERT_TRUE(thread.Create());
    thread.Join();
    EXPECT_TRUE(thread.ran);
    EXPECT_NE(first, thread.GetThreadId());
}

// Destroying the object without a join detaches the thread: nothing is
// terminated, and no joinable thread is left behind.
TEST(ThreadTest, DestroyWithoutJoinDetaches)
{
    std::atomic<bool> finished{false};
    class Finisher : public CThread
    {
    public:
        explicit Finisher(std::atomic<bool>* flag) : m_flag(flag) {}
        void Run() override {}
        void ExitInstance() override { m_flag->store(true); }

    private:
        std::atomic<bool>* m_flag;
    };
    {
        Finisher thread(&finished);
        ASSERT_TRUE(thread.Create());
        ASSERT_TRUE(WaitUntil([&] { return finished.load(); }));
    }
    SUCCEED();
}

// A thread that runs until its gate opens and records that it has ended.
class GatedThread : public CThread
{
public:
    Gate gate;
    std::atomic<bool> ended{false};

    void Run() override { gate.Wait(); }
    void ExitInstance() override { ended = true; }
};

// Opens a gate when the scope ends, so a failed check never leaves a
// thread waiting for the whole cap.
struct GateOpener
{
    Gate* gate;
    ~GateOpener() { gate->Open(); }
};

// The application's main thread waits in Join while another thread stops
// and joins the same object: the system thread is joined once, and every
// caller returns only when the thread has ended.
TEST(ThreadTest, SeveralThreadsMayJoinAtOnceAndAllReturnOnceTheThreadHasEnded)
{
    if (!BlockingCall::CanSeeSleep())
        GTEST_SKIP() << "the joiners must be seen waiting, and this system shows no thread's sleep";
    GatedThread thread;
    ASSERT_TRUE(thread.Create());
    std::atomic<int> sawEnded{0};
    auto join = [&] {
        thread.Join();
        if (thread.ended.load())
            sawEnded.fetch_add(1);
    };
    BlockingCall first(join);
    BlockingCall second(join);
    BlockingCall third(join);
    GateOpener opener{&thread.gate};
    ASSERT_TRUE(first.WaitUntilBlocked());
    ASSERT_TRUE(second.WaitUntilBlocked());
    ASSERT_TRUE(third.WaitUntilBlocked());
    thread.gate.Open();
    first.Join();
    second.Join();
    third.Join();
    EXPECT_EQ(3, sawEnded.load());
    // Joined: a later Join returns at once, and the object may start again.
    thread.Join();
    EXPECT_TRUE(thread.Create());
    thread.Join();
}

class ThrowingThread : public CThread
{
public:
    explicit ThrowingThread(bool design) : m_design(design) {}
    void Run() override
    {
        if (m_design)
            throw CDesignError("Invalid Object", "..\\..\\source\\x\\CFoo", 21);
        throw CRuntimeError("No enough memory", "some/file.cpp", 82);
    }

private:
    bool m_design;
};

void RunThrowingThread(bool design)
{
    StdoutToStderr();
    ThrowingThread thread(design);
    thread.Create();
    thread.Join();
    // Not reached: the start routine ends the process.
    fprintf(stderr, "joined");
    fflush(stderr);
    _exit(0);
}

TEST(ThreadDeathTest, DesignErrorEscapingRunIsPrintedAndEndsProcessWithFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunThrowingThread(true), ::testing::ExitedWithCode(1),
                ExactText("design error:\nInvalid Object\nin file ..\\..\\source\\x\\CFoo, line 21\n"));
}

TEST(ThreadDeathTest, RuntimeErrorEscapingRunIsPrintedAndEndsProcessWithFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunThrowingThread(false), ::testing::ExitedWithCode(1),
                ExactText("runtime error:\nNo enough memory\nin file some/file.cpp, line 82\n"));
}

TEST(SyncTest, MutexIsRecursiveAndExcludesOtherThreads)
{
    CMutex mutex;
    int shared = 0;
    {
        CMutexGuard outer(&mutex);
        CMutexGuard inner(&mutex); // the holder may take it again
        shared = 1;
    }
    std::thread other([&] {
        for (int i = 0; i < 1000; i++) {
            CMutexGuard guard(&mutex);
            shared++;
        }
    });
    for (int i = 0; i < 1000; i++) {
        CMutexGuard guard(&mutex);
        shared++;
    }
    other.join();
    EXPECT_EQ(2001, shared);
}

TEST(SyncTest, SemaphoreCountsUpToItsMaximum)
{
    CSemaphore semaphore(1);
    ASSERT_TRUE(semaphore.IsValid());
    EXPECT_TRUE(semaphore.Wait());
    for (int i = 0; i < 1000; i++)
        ASSERT_TRUE(semaphore.Post());
    EXPECT_FALSE(semaphore.Post()); // maximum count 1000
    EXPECT_TRUE(semaphore.Wait());
    EXPECT_TRUE(semaphore.Post());

    CSemaphore handoff(0);
    std::thread poster([&] { handoff.Post(); });
    EXPECT_TRUE(handoff.Wait());
    poster.join();
}

} // namespace
