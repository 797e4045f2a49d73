// The wiping of one delivery of decoded rows: the package's buffer marked,
// each row's room wiped after its callback, and the stack below the
// delivery at its end, only for rows that hold a secret.

#include "userapi_se/CDeliveryWipeGuard.h"

#include "datastruct/CPackageBuffer.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "support/SecretRuns.h"
#include "support/StackResidue.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

const char kToken[] = "token-0123456789-end";

struct TDelivery
{
    bool holdsSecret;
    bool marked;        // the package's buffer afterwards
    bool rowWiped;      // the row's room after AfterRow
    bool stackWiped;    // the stack below the delivery after its end
};

void PrintTo(const TDelivery& c, std::ostream* os)
{
    *os << (c.holdsSecret ? "Secret" : "NoSecret");
}

class DeliveryWipeGuard : public ::testing::TestWithParam<TDelivery>
{
};

TEST_P(DeliveryWipeGuard, MarksWipesTheRowAndTheStackOnlyForASecret)
{
    const TDelivery& t = GetParam();
    const CFieldDescribe& describe = g_CZEBCFMMCTradingAccountTokenFieldDescribe;
    const size_t size = static_cast<size_t>(describe.GetStructSize());
    CWEVOPackage package;
    package.AllocateMax(1000, 100);
    ASSERT_NE(nullptr, package.GetBuffer());
    ASSERT_FALSE(package.GetBuffer()->HoldsSecret());

    // The row's room with a byte behind it, which is not the row's.
    std::string room(size + 1, 'S');
    bool markedDuring = false;
    std::string rowAfter;
    char held = 0;
    const std::string stack = kqtest::StackAfterCall([&] {
        CDeliveryWipeGuard wipe(&package, &describe, &room[0], t.holdsSecret);
        markedDuring = package.GetBuffer()->HoldsSecret();
        wipe.AfterRow();
        rowAfter = room;
        // The last call before the delivery ends, so that nothing else
        // overwrites its frame.
        held = kqtest::HoldInAFrame(kToken); // the callback's own copy
    });
    EXPECT_EQ(kToken[3], held);
    EXPECT_EQ(t.marked, markedDuring);
    EXPECT_EQ(t.marked, package.GetBuffer()->HoldsSecret());
    EXPECT_EQ(t.rowWiped ? std::string(size, '\0') : std::string(size, 'S'), rowAfter.substr(0, size));
    EXPECT_EQ('S', rowAfter[size]);
    if (t.stackWiped)
        EXPECT_FALSE(kqtest::HoldsSecretRun(stack.data(), stack.size(), kToken, 8));
    else if (!kqtest::HoldsSecretRun(stack.data(), stack.size(), kToken, 8))
        GTEST_SKIP() << "this build keeps a callee's locals off the stack (the address sanitizer's fake stacks)";
}

INSTANTIATE_TEST_SUITE_P(SecretOrNot, DeliveryWipeGuard,
                         ::testing::Values(TDelivery{true, true, true, true}, TDelivery{false, false, false, false}),
                         [](const ::testing::TestParamInfo<TDelivery>& info) {
                             return std::string(info.param.holdsSecret ? "Secret" : "NoSecret");
                         });

} // namespace
