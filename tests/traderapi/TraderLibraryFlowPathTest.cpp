// The trader library's factory on a flow path where the flow files cannot
// be kept: null, one line on standard error naming the file and the
// system's reason, and nothing left behind (no thread, no descriptor; the
// memory is checked by the sanitizer build).

#include "CQuarnWevoTraderApi.h"

#include "support/CTempDir.h"
#include "support/SharedLibrary.h"
#include "support/UnusableFlowPaths.h"

#include <gtest/gtest.h>

#ifdef KQ_TRADER_LIBRARY_PATH

TEST(TraderLibraryFlowPath, AnUnusableFlowPathGivesNullWithTheReasonAndLeavesNothing)
{
    void* h = kqtest::OpenLibrary(KQ_TRADER_LIBRARY_PATH);
    ASSERT_NE(h, nullptr) << kqtest::LibraryError();
    typedef zrn_kavi::CQuarnWevoTraderApi* (*TCreate)(const char*);
    TCreate create = reinterpret_cast<TCreate>(kqtest::LibrarySymbol(h, "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc"));
    ASSERT_NE(create, nullptr);

    CTempDir dir;
    for (const kqtest::TUnusableFlowPath& c : kqtest::UnusableFlowPaths(dir.Prefix())) {
        SCOPED_TRACE(c.name);
        zrn_kavi::CQuarnWevoTraderApi* api = nullptr;
        kqtest::TProcessHoldings before{}, after{};
        std::string message = kqtest::StandardErrorOf([&] {
            before = kqtest::TProcessHoldings::Now();
            api = create(c.prefix.c_str());
            after = kqtest::TProcessHoldings::Now();
        });
        EXPECT_EQ(api, nullptr);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(after.descriptors, before.descriptors);
        EXPECT_EQ(after.threads, before.threads);
    }

    // A usable path still gives an object.
    zrn_kavi::CQuarnWevoTraderApi* api = create(dir.Prefix().c_str());
    ASSERT_NE(api, nullptr);
    api->Release();
    EXPECT_EQ(kqtest::CloseLibrary(h), 0);
}

#endif
