// The main of every test binary. Death tests run in the "threadsafe" style
// by default: the child is a fresh run of the binary, not a fork of a
// process whose other threads (a reactor, a front, the sanitizer's own) may
// hold a lock the child would then wait on for ever. A test that needs the
// "fast" style (the child sharing its state) asks for it with
// KQ_FAST_DEATH_TESTS_WHILE_ALONE() (support/DeathText.h). A
// --gtest_death_test_style on the command line still holds. What a death
// test's parent and child said on standard error survives an abnormal end
// of the parent (support/main/CapturedStderrKeeper.h). What the children
// of a test leave in their temporary folder is removed after the test
// (support/main/CChildrenTempFolder.h).

#include "support/main/CChildrenTempFolder.h"
#include "support/main/CapturedStderrKeeper.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    kqtest::KeepCapturedStderrAtAbnormalEnd();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::InitGoogleTest(&argc, argv);
    kqtest::CChildrenTempFolder::Install();
    const int result = RUN_ALL_TESTS();
    kqtest::CChildrenTempFolder::Remove();
    return result;
}
