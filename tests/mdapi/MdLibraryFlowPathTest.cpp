// The market-data library's factory on a flow path where the flow files
// cannot be kept, in each of its modes: null, one line on standard error
// naming the file and the system's reason, and nothing left behind (no
// thread, no descriptor; the memory is checked by the sanitizer build).

#include "CQuarnWevoMdApi.h"

#include "support/CTempDir.h"
#include "support/SharedLibrary.h"
#include "support/UnusableFlowPaths.h"

#include <gtest/gtest.h>

TEST(MdLibraryFlowPath, AnUnusableFlowPathGivesNullWithTheReasonAndLeavesNothing)
{
    void* h = kqtest::OpenLibrary(KQ_MD_LIBRARY_PATH);
    ASSERT_NE(h, nullptr) << kqtest::LibraryError();
    typedef zrn_kavi::CQuarnWevoMdApi* (*TCreate)(const char*, bool, bool);
    TCreate create = reinterpret_cast<TCreate>(kqtest::LibrarySymbol(h, "_ZN8zrn_kavi15CQuarnWevoMdApi15CreateWevoMdApiEPKcbb"));
    ASSERT_NE(create, nullptr);

    CTempDir dir;
    const bool modes[][2] = {{false, false}, {true, false}, {true, true}};
    for (const kqtest::TUnusableFlowPath& c : kqtest::UnusableFlowPaths(dir.Prefix())) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(c.name + (mode[0] ? (mode[1] ? " multicast" : " udp") : " tcp"));
            zrn_kavi::CQuarnWevoMdApi* api = nullptr;
            kqtest::TProcessHoldings before{}, after{};
            std::string message = kqtest::StandardErrorOf([&] {
                before = kqtest::TProcessHoldings::Now();
                api = create(c.prefix.c_str(), mode[0], mode[1]);
                after = kqtest::TProcessHoldings::Now();
            });
            EXPECT_EQ(api, nullptr);
            EXPECT_EQ(message, c.message);
            EXPECT_EQ(after.descriptors, before.descriptors);
            EXPECT_EQ(after.threads, before.threads);
        }
    }

    // A usable path still gives an object.
    zrn_kavi::CQuarnWevoMdApi* api = create(dir.Prefix().c_str(), false, false);
    ASSERT_NE(api, nullptr);
    api->Release();
    EXPECT_EQ(kqtest::CloseLibrary(h), 0);
}
