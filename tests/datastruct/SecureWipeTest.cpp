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

// Leaves the secret in a local of its own frame, as a decoder working on
// the stack would, and returns a byte of it so the copy is not dropped.
KQ_STACK_NOINLINE char HoldSecretInAFrame()
{
    volatile char local[sizeof(kSecret)];
    for (size_t i = 0; i < sizeof(kSecret); i++)
        local[i] = kSecret[i];
    return local[3];
}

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
            EXPECT_EQ(HoldSecretInAFrame(), kSecret[3]);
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
