// Front and name-server addresses through the market-data facade: a proxy's
// user name or password with an '@', through both registrations, prints
// not a letter of either, at the refusal or at a connect.

#include "mdapi/CWevoMdApiImpl.h"
#include "support/AtSignAddresses.h"
#include "support/CTempDir.h"
#include "userapi_se/CreateWevoUserApi.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

class MdApiAtSignDeathTest : public ::testing::TestWithParam<std::tuple<kqtest::TAtSignCase, bool>>
{
};

TEST_P(MdApiAtSignDeathTest, PrintsNothingOfTheUserOrThePassword)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const kqtest::TAtSignCase& c = std::get<0>(GetParam());
    const bool nameServer = std::get<1>(GetParam());
    CTempDir dir;
    EXPECT_EXIT(kqtest::RegisterAtSignAndEnd(
                    CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi), c, nameServer),
                ::testing::ExitedWithCode(c.refusal[0] != '\0' ? 1 : 0), kqtest::AtSignOutput(c));
}

INSTANTIATE_TEST_SUITE_P(Table, MdApiAtSignDeathTest,
                         ::testing::Combine(::testing::ValuesIn(kqtest::kAtSignCases), ::testing::Bool()));

} // namespace
