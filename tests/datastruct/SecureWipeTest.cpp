// Wiping secrets: a buffer, and the stack below a frame whose callees held
// one.

#include "datastruct/SecureWipe.h"

#include "support/SecretRuns.h"
#include "support/StackResidue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char kSecret[] = "stack-secret-0123456789-abcdef";

} // namespace

TEST(SecureWipeTest, ABufferIsZeroedAndNullOrEmptyIsNothing)
{
    char buffer[sizeof(kSecret)];
    std::memcpy(buffer, kSecret, sizeof(buffer));
    SecureWipe(buffer, sizeof(buffer));
    EXPECT_EQ(std::string(sizeof(buffer), '\0'), std::string(buffer, sizeof(buffer)));
    SecureWipe(nullptr, 4);
    SecureWipe(buffer, 0);
}

// A callee's frame keeps what it held once it has returned; the stack wipe
// after it leaves nothing of it.
TEST(SecureWipeTest, TheStackBelowTheCallerHoldsNothingOfWhatItsCalleesHeld)
{
    const std::string secret(kSecret);
    auto stackAfter = [&](bool wipe) {
        return kqtest::StackAfterCall([&] {
            EXPECT_EQ(kqtest::HoldInAFrame(kSecret), kSecret[3]);
            if (wipe)
                SecureWipeStackBelow();
        });
    };
    const std::string kept = stackAfter(false);
    if (!kqtest::HoldsSecretRun(kept.data(), kept.size(), secret, 8))
        GTEST_SKIP() << "this build keeps a callee's locals off the stack (the address sanitizer's fake stacks)";
    const std::string wiped = stackAfter(true);
    EXPECT_FALSE(kqtest::HoldsSecretRun(wiped.data(), wiped.size(), secret, 8));
}

#ifdef __linux__
#include "support/ThreadStack.h"

#include <pthread.h>
#include <unistd.h>

namespace {

struct TWipeOnThread
{
    size_t stackSize = 0; // as the thread got it
    size_t wipeBytes = 0;
    char held = 0;
};

void* WipeOnThisThread(void* arg)
{
    TWipeOnThread* run = static_cast<TWipeOnThread*>(arg);
    run->stackSize = kqtest::ThisThreadsStack().size;
    run->held = kqtest::HoldInAFrame(kSecret);
    run->wipeBytes = StackWipeBytesHere();
    SecureWipeStackBelow();
    return nullptr;
}

// Runs the wipe on a thread of its own with a stack of stackSize (0: the
// system's default); false when the system refuses such a thread.
bool WipeOnAThreadWithAStackOf(size_t stackSize, TWipeOnThread* run)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize != 0 && pthread_attr_setstacksize(&attr, stackSize) != 0) {
        pthread_attr_destroy(&attr);
        return false;
    }
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, &WipeOnThisThread, run) == 0;
    pthread_attr_destroy(&attr);
    return started && pthread_join(thread, nullptr) == 0;
}

} // namespace

// On a thread whose stack holds less than the wipe's size below the
// caller (an application's small thread), the wipe stays within the stack:
// the process goes on, and what it clears is less than its full size. (The
// thread sanitizer gives every thread a larger stack than asked: there the
// process going on is all that is seen.)
TEST(SecureWipeDeathTest, TheStackWipeStaysWithinASmallThreadsStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (size_t size : {size_t(16 * 1024), size_t(20 * 1024), size_t(24 * 1024)}) {
        SCOPED_TRACE(size);
        EXPECT_EXIT(
            {
                TWipeOnThread run;
                if (!WipeOnAThreadWithAStackOf(size, &run))
                    _exit(2);
                const bool small = run.stackSize < 2 * kStackWipeBytes;
                _exit(run.held == kSecret[3] && (!small || run.wipeBytes < kStackWipeBytes) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A thread with room to spare gets the whole wipe.
TEST(SecureWipeTest, AThreadWithRoomGetsTheWholeWipe)
{
    TWipeOnThread run;
    ASSERT_TRUE(WipeOnAThreadWithAStackOf(1024 * 1024, &run));
    EXPECT_EQ(run.wipeBytes, kStackWipeBytes);
    EXPECT_EQ(StackWipeBytesHere(), kStackWipeBytes) << "the test's own thread";
}
#endif
