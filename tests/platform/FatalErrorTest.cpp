#include "platform/CRuntimeError.h"
#include "platform/FatalError.h"

#include "support/DeathText.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The report goes to standard output; the death test reads standard error.
void ToStderrThen(void (*report)())
{
    kqtest::StdoutToStderr();
    report();
}

// A death test's child must never inherit a lock another thread of the test
// holds: here a thread holds one while the test runs its death test, and the
// child takes it. A child forked from the test ("fast" style) would wait for a
// holder that does not exist in it; the test main's default style runs the
// test afresh in the child, where the child's own holder lets go.
TEST(FatalErrorDeathTest, ChildNeverInheritsALockAnotherThreadHolds)
{
#ifdef _WIN32
    GTEST_SKIP() << "a death test's child is always a new process here: nothing is forked";
#endif
    std::timed_mutex lock;
    std::atomic<bool> taken{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        lock.lock();
        taken = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.unlock();
    });
    ASSERT_TRUE(kqtest::WaitUntil([&] { return taken.load(); }));
    EXPECT_EXIT(
        {
            release = true;
            std::_Exit(lock.try_lock_for(std::chrono::milliseconds(kqtest::kWaitCapMs)) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    release = true;
    holder.join();
}

TEST(FatalErrorDeathTest, DesignErrorReportTextAndNonZeroExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ToStderrThen([] { ReportDesignErrorAt("x", 7, "f"); }), ::testing::ExitedWithCode(1),
                kqtest::ExactText("DesignError:x in line 7 of file f\n"));
}

TEST(FatalErrorDeathTest, RuntimeErrorReportTextAndNonZeroExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ToStderrThen([] { ReportRuntimeErrorAt("can not open CFlow file", 45, "..\\..\\source\\datastruct\\CFlow"); }),
        ::testing::ExitedWithCode(1),
        kqtest::ExactText(
            "RuntimeError:can not open CFlow file in line 45 of file ..\\..\\source\\datastruct\\CFlow\n"));
}

TEST(FatalErrorDeathTest, PendingStandardOutputIsFlushedFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ToStderrThen([] {
                    printf("before ");
                    ReportDesignErrorAt("y", 1, "g");
                }),
                ::testing::ExitedWithCode(1), kqtest::ExactText("before DesignError:y in line 1 of file g\n"));
}

// A fatal report ends the process at once whatever another thread holds:
// here a thread holds the system's loader lock (as one does while it starts
// or ends and the libraries hear of it). Ending the process through the
// system's usual exit waits for that lock, for ever.
TEST(FatalErrorDeathTest, EndsTheProcessWhileAnotherThreadHoldsTheLoaderLock)
{
#ifndef _WIN32
    GTEST_SKIP() << "the loader lock is the Windows system's";
#else
    using LockLoader = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
    const auto lockLoader = reinterpret_cast<LockLoader>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrLockLoaderLock")));
    ASSERT_NE(nullptr, lockLoader);
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            std::atomic<bool> held{false};
            std::thread holder([&] {
                ULONG disposition = 0;
                ULONG_PTR cookie = 0;
                lockLoader(0, &disposition, &cookie);
                held = true;
                for (;;)
                    Sleep(1000);
            });
            holder.detach();
            if (!kqtest::WaitUntil([&] { return held.load(); }))
                std::_Exit(3);
            ReportRuntimeErrorAt("stop", 1, "f");
        },
        ::testing::ExitedWithCode(1), "RuntimeError:stop in line 1 of file f");
#endif
}

TEST(FatalErrorTest, ExitCodeIsNotSuccess)
{
    EXPECT_NE(0, kFatalExitCode);
}

} // namespace
