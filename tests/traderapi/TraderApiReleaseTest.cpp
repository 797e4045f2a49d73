// The trader facade over a real user API object: the usual shutdown, where
// the application's main thread waits in Join after Init and another thread
// releases the object.

#include "traderapi/CWevoTraderApiImpl.h"
#include "userapi_se/CreateWevoUserApi.h"

#include "support/CTempDir.h"
#include "support/ReleaseWhileJoined.h"

#include <gtest/gtest.h>

TEST(TraderApiRelease, ReleaseWhileAnotherThreadWaitsInJoinEndsBoth)
{
    if (!kqtest::CanSeeJoinWait())
        GTEST_SKIP() << "this system shows no thread waiting in Join";
    CTempDir dir;
    CWevoTraderApiImpl* api = CWevoTraderApiImpl::Create(dir.Prefix().c_str(), &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    api->Init();
    // Join returns 0 once the object's threads have ended, and Release
    // returns too (both used to join the same thread and waited for ever).
#ifndef _WIN32
    EXPECT_EQ(0, kqtest::ReleaseWhileAnotherThreadJoins(api));
#endif
}
