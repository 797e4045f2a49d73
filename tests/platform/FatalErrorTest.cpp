#include "platform/CRuntimeError.h"
#include "platform/FatalError.h"

#include "support/DeathText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The report goes to standard output; the death test reads standard error.
void ToStderrThen(void (*report)())
{
    kqtest::StdoutToStderr();
    report();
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

TEST(FatalErrorTest, ExitCodeIsNotSuccess)
{
    EXPECT_NE(0, kFatalExitCode);
}

} // namespace
