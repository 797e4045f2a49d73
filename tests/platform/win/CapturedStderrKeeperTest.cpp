// Every test binary's main keeps what a process said on standard error
// while it was sent to a file (as a death test's parent sends it while its
// child runs), when the process ends abnormally: on the standard error it
// started with. (tests/support/main/CapturedStderrKeeper.h)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The child sends its standard error to a file, as a death test's parent
// does, and aborts, as a parent whose own checks fail does: what it said
// reaches its own parent all the same.
TEST(CapturedStderrKeeper, AnAbortWhileStandardErrorGoesToAFileKeepsWhatWasSaid)
{
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStderr();
            fputs("said while sent to a file\n", stderr);
            abort();
        },
        ::testing::ExitedWithCode(3),
        ::testing::AllOf(::testing::HasSubstr("[ KEPT     ]"), ::testing::HasSubstr("said while sent to a file\n")));
}

} // namespace
