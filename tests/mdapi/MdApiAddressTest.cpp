// Front and name-server addresses through the market-data facade: a proxy's
// user name or password with an '@', through both registrations, prints
// not a letter of either, at the refusal or at a connect.

#include "mdapi/CWevoMdApiImpl.h"
#include "support/AtSignAddresses.h"
#include "support/CTempDir.h"
#include "userapi_se/CreateWevoUserApi.h"

#include <gtest/gtest.h>

namespace {

class MdApiAtSignDeathTest : public ::testing::TestWithParam<kqtest::TAtSignParam>
{
};

TEST_P(MdApiAtSignDeathTest, PrintsNothingOfTheUserOrThePassword)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CTempDir dir;
    kqtest::ExpectAtSignRegistration(
        GetParam(), [&] { return CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi); });
}

INSTANTIATE_TEST_SUITE_P(Table, MdApiAtSignDeathTest,
                         ::testing::Combine(::testing::ValuesIn(kqtest::kAtSignCases), ::testing::Bool()));

} // namespace
