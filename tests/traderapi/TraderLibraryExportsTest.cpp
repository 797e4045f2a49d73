// The trader library as an application loads it: exactly its seven exports
// (the special members in their complete- and base-object forms, the table
// of virtual methods, the two static functions; on Windows the same seven
// in the Microsoft C++ form besides, with Microsoft's behaviour), nothing of
// the inside, and
// an API object made and released through the exported factory, and both
// libraries loaded into one process, each with a live API object at once.

#include "CQuarnWevoMdApi.h"
#include "CQuarnWevoTraderApi.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/CTestMdFront.h"

#include "support/CTempDir.h"
#include "support/DynamicSymbols.h"
#include "support/MsvcExports.h"
#include "support/SharedLibrary.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>

#ifdef KQ_TRADER_LIBRARY_PATH

namespace {
// Returns one set built on the first call and shared by every later call. The tests compare it
// with the library's dynamic symbols, so an export added to or dropped from the library must be
// added to or dropped from this list too.
const std::set<std::string>& ExpectedExports()
{
    static const std::set<std::string> names = {
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC1Ev", // default constructor
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC2Ev",
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC1ERKS0_", // copy constructor
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC2ERKS0_",
        "_ZN8zrn_kavi19CQuarnWevoTraderApiD1Ev", // destructor
        "_ZN8zrn_kavi19CQuarnWevoTraderApiD2Ev",
        "_ZN8zrn_kavi19CQuarnWevoTraderApiaSERKS0_", // copy assignment
        "_ZTVN8zrn_kavi19CQuarnWevoTraderApiE",      // table of virtual methods
        "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc",
        "_ZN8zrn_kavi19CQuarnWevoTraderApi13GetApiVersionEv",
    };
    return names;
}

// What the DLL exports: the names above, on Windows with the Microsoft
// names that the build wrote beside them.
std::set<std::string> AllExports()
{
    // Starts from a copy, so the shared set from ExpectedExports stays unchanged when the
    // Microsoft names are merged in.
    std::set<std::string> names = ExpectedExports();
#ifdef KQ_TRADER_MSVC_NAMES
    // The Microsoft names are read from the file that KQ_TRADER_MSVC_NAMES names. The count check
    // fails the calling test, citing that file, when it holds other than seven names, but the
    // names are merged into the set either way.
    std::set<std::string> msvc = kqtest::MsvcNames(KQ_TRADER_MSVC_NAMES);
    EXPECT_EQ(msvc.size(), 7u) << KQ_TRADER_MSVC_NAMES;
    names.insert(msvc.begin(), msvc.end());
#endif
    return names;
}

using kqtest::CloseLibrary;
using kqtest::DynamicSymbols;
using kqtest::LibraryError;
using kqtest::LibrarySymbol;
using kqtest::OpenLibrary;
} // namespace

TEST(TraderLibraryExportsTest, TheLibraryExportsExactlyTheApiClassAndItsFactory)
{
    // A set equality check: an extra symbol from the library and a missing one both fail here, and
    // gtest prints both sets.
    EXPECT_EQ(DynamicSymbols(KQ_TRADER_LIBRARY_PATH), AllExports());
}

#ifdef KQ_TRADER_MSVC_NAMES
TEST(TraderLibraryExportsTest, MicrosoftConstructorsReturnTheObjectAndStoreTheExportedTable)
{
    // Hands the helper the class's size and the name of its virtual-method table, and with them
    // the Microsoft names read from the build's file.
    kqtest::CheckMsvcSpecialMembers(KQ_TRADER_LIBRARY_PATH, kqtest::MsvcNames(KQ_TRADER_MSVC_NAMES),
                                    sizeof(zrn_kavi::CQuarnWevoTraderApi), "_ZTVN8zrn_kavi19CQuarnWevoTraderApiE");
}
#endif

TEST(TraderLibraryExportsTest, ExportedNamesResolveAndInternalOnesDoNot)
{
    void* h = OpenLibrary(KQ_TRADER_LIBRARY_PATH);
    ASSERT_NE(h, nullptr) << LibraryError();
    // Each name, the Microsoft ones included where they are built, must also resolve through the
    // handle, not just appear in the symbol list.
    for (const std::string& name : AllExports())
        EXPECT_NE(LibrarySymbol(h, name.c_str()), nullptr) << name;
    const char* internal[] = {
        "_Z17CreateWevoUserApiPKcbb", // the user API object's factory
        "_Z17GetUserApiVersionv",
        "_ZTIN8zrn_kavi19CQuarnWevoTraderApiE", // type information stays inside
        "g_Memory",                             // process-wide objects
        "g_Logger",
        "g_PackageDefineMap",
        "_Z19CheckUserSystemInfoPK23CZEBUserSystemInfoField",
        "_Z17CollectSystemInfoPcPi",
    };
    // Each internal name must resolve to nothing through the handle; any one the library exported
    // fails the test and is named in the message.
    for (const char* name : internal)
        EXPECT_EQ(LibrarySymbol(h, name), nullptr) << name;
    // Zero from CloseLibrary counts as success; no object from the library is alive at this point.
    EXPECT_EQ(CloseLibrary(h), 0);
}

TEST(TraderLibraryExportsTest, AnApiObjectIsMadeAndReleasedThroughTheExportedFactory)
{
    void* h = OpenLibrary(KQ_TRADER_LIBRARY_PATH);
    ASSERT_NE(h, nullptr) << LibraryError();
    typedef zrn_kavi::CQuarnWevoTraderApi* (*TCreate)(const char*);
    typedef const char* (*TVersion)();
    TCreate create =
        reinterpret_cast<TCreate>(LibrarySymbol(h, "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc"));
    TVersion version =
        reinterpret_cast<TVersion>(LibrarySymbol(h, "_ZN8zrn_kavi19CQuarnWevoTraderApi13GetApiVersionEv"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(version, nullptr);
    // The exact text returned by the library's build, so this expectation has to follow any new
    // build of the library.
    EXPECT_STREQ(version(), "v3.7.3_20240910 15:16:27.427d0f89");

    CTempDir dir;
    // The flow files go under the temporary directory's prefix, so nothing is left outside it once
    // dir goes away.
    zrn_kavi::CQuarnWevoTraderApi* api = create(dir.Prefix().c_str());
    ASSERT_NE(api, nullptr);
    // Before Init and with no front registered, the object already answers a virtual call made
    // through the exported table.
    EXPECT_STREQ(api->GetTradingDay(), "19800100");
    // Release, rather than delete, hands the object back to the library that made it. The handle
    // is closed only after that, because the object's code lives in the library.
    api->Release();
    EXPECT_EQ(CloseLibrary(h), 0);
}

TEST(TraderLibraryExportsTest, BothLibrariesLoadedTogetherKeepTheirOwnObjectsAndWorkAtOnce)
{
    // The market-data library first and global, so that any symbol it let out
    // would take the place of the trader library's own (on Linux; Windows
    // binds every name to its own DLL).
    void* md = OpenLibrary(KQ_MD_LIBRARY_PATH, true);
    ASSERT_NE(md, nullptr) << LibraryError();
    void* trader = OpenLibrary(KQ_TRADER_LIBRARY_PATH, true);
    ASSERT_NE(trader, nullptr) << LibraryError();
    // The market-data handle must not resolve the trader factory, so the factory below can only
    // come from the trader library.
    EXPECT_EQ(LibrarySymbol(md, "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc"), nullptr);
    // Both handles are checked for the process-wide objects and the user API factory, so neither
    // library lets them out to the other.
    for (const char* name : {"g_Memory", "g_Logger", "g_PackageDefineMap", "_Z17CreateWevoUserApiPKcbb"}) {
        EXPECT_EQ(LibrarySymbol(md, name), nullptr) << name;
        EXPECT_EQ(LibrarySymbol(trader, name), nullptr) << name;
    }

    struct CSpi : zrn_kavi::CQuarnWevoTraderSpi
    {
        // Atomics, because the library's own threads set these flags while the test thread polls
        // them through WaitUntil.
        std::atomic<bool> connected{false}, loggedIn{false}, filled{false};
        void OnFrontConnected() override { connected = true; }
        void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField* info, int, bool) override
        {
            // A null info counts as a successful login, the same as an ErrorID of 0.
            loggedIn = info == nullptr || info->ErrorID == 0;
        }
        void OnRtnTrade(CZEBTradeField*) override { filled = true; }
    } spi;
    struct CMdSpi : zrn_kavi::CQuarnWevoMdSpi
    {
        std::atomic<bool> connected{false}, loggedIn{false}, subscribed{false};
        // Stored from a market-data callback and read by the test thread's WaitUntil below.
        std::atomic<double> lastPrice{0};
        void OnFrontConnected() override { connected = true; }
        void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField* info, int, bool) override
        {
            loggedIn = info == nullptr || info->ErrorID == 0;
        }
        void OnRspSubscribeMarketData(CZEBSpecificInstrumentField*, CZEBRspInfoField*, int, bool) override
        {
            subscribed = true;
        }
        void OnRtnDepthMarketData(CZEBDepthMarketDataField* pField) override { lastPrice = pField->LastPrice; }
    } mdSpi;
    TSimFrontOptions options;
    options.users["both"] = "both-password";
    options.strict = false; // a login without broker or authentication
    options.appType = '4';
    CSimTradingFront front(options, nullptr);
    ASSERT_TRUE(front.Start());
    CTempDir dir;
    std::string prefix = dir.Prefix();
    typedef zrn_kavi::CQuarnWevoTraderApi* (*TCreate)(const char*);
    TCreate create =
        reinterpret_cast<TCreate>(LibrarySymbol(trader, "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc"));
    ASSERT_NE(create, nullptr);
    // Both API objects share one temporary directory, told apart by their prefixes.
    zrn_kavi::CQuarnWevoTraderApi* api = create(prefix.c_str());
    ASSERT_NE(api, nullptr);
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(2);
    api->Init();
    EXPECT_TRUE(kqtest::WaitUntil([&] { return spi.connected.load(); }));
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.UserID, "both");
    strcpy(login.Password, "both-password");
    // The login is sent only after OnFrontConnected has been seen, with request ID 1.
    EXPECT_EQ(api->ReqUserLogin(&login, 1), 0);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return spi.loggedIn.load(); }));

    // The market-data library's own API object, live at the same time.
    CTestMdFront mdFront;
    ASSERT_TRUE(mdFront.Start());
    typedef zrn_kavi::CQuarnWevoMdApi* (*TCreateMd)(const char*, bool, bool);
    TCreateMd createMd =
        reinterpret_cast<TCreateMd>(LibrarySymbol(md, "_ZN8zrn_kavi15CQuarnWevoMdApi15CreateWevoMdApiEPKcbb"));
    ASSERT_NE(createMd, nullptr);
    // Appending "md-" keeps the market-data object's flow files apart from the trader object's in
    // the same directory.
    std::string mdPrefix = prefix + "md-";
    zrn_kavi::CQuarnWevoMdApi* mdApi = createMd(mdPrefix.c_str(), false, false);
    ASSERT_NE(mdApi, nullptr);
    mdApi->RegisterSpi(&mdSpi);
    std::string mdAddress = mdFront.GetAddress();
    mdApi->RegisterFront(&mdAddress[0]);
    mdApi->Init();
    EXPECT_TRUE(kqtest::WaitUntil([&] { return mdSpi.connected.load(); }));
    CZEBReqUserLoginField mdLogin;
    memset(&mdLogin, 0, sizeof(mdLogin));
    strcpy(mdLogin.UserID, "md01");
    // Only the user ID is set; the password and the other fields stay zero from the memset.
    EXPECT_EQ(mdApi->ReqUserLogin(&mdLogin, 1), 0);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return mdSpi.loggedIn.load(); }));
    // SubscribeMarketData takes non-const char pointers, so the instrument name is kept in a
    // writable array.
    char instrument[] = "510050";
    char* instruments[] = {instrument};
    EXPECT_EQ(mdApi->SubscribeMarketData(instruments, 1), 0);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return mdSpi.subscribed.load(); }));

    CZEBInputOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.InstrumentID, "510050");
    order.Direction = '0';
    // The limit price equals the LastPrice of the depth record sent below, 3.0.
    order.LimitPrice = 3.0;
    order.VolumeTotalOriginal = 100;
    // The order goes out, with request ID 2, before the depth record is sent. Both waits below
    // start only after SendDepthMarketData.
    EXPECT_EQ(api->ReqInputOrder(&order, 2), 0);
    CZEBDepthMarketDataField depth;
    memset(&depth, 0, sizeof(depth));
    strcpy(depth.TradingDay, "20240910");
    strcpy(depth.InstrumentID, "510050");
    depth.LastPrice = 3.0;
    mdFront.SendDepthMarketData(depth);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return spi.filled.load(); }));
    // An exact comparison: the test waits until the value stored by OnRtnDepthMarketData equals
    // 3.0.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return mdSpi.lastPrice.load() == 3.0; }));
    // Each API object is released before its front stops, and both are released before either
    // library is closed, because their code lives in the libraries.
    mdApi->Release();
    mdFront.Stop();
    api->Release();
    front.Stop();
    EXPECT_EQ(CloseLibrary(trader), 0);
    EXPECT_EQ(CloseLibrary(md), 0);
}

#endif
