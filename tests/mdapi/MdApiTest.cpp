// The market-data facade: its slots in the schema's order, forwarding both
// ways against the market-data test front, and the library's exports, with
// both libraries loaded into one process.

#include "CQuarnWevoMdApi.h"
#include "mdapi/CRecordingMdSpi.h"
#include "mdapi/MdApiTestCalls.h"
#include "mdapi/CWevoMdApiImpl.h"
#include "support/CSocksServerProcess.h"
#include "support/CSocksWaitForTest.h"
#include "support/CSilentProxies.h"
#include "support/CTempDir.h"
#include "support/DeathText.h"
#include "support/DynamicSymbols.h"
#include "support/LoopbackListener.h"
#include "support/MsvcExports.h"
#include "support/ReleaseWhileJoined.h"
#include "support/SharedLibrary.h"
#include "support/TextEnds.h"
#include "support/Wait.h"
#include "tools/testfront/CTestMdFront.h"
#include "userapi_se/CreateWevoUserApi.h"

#include "support/VtableIndex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kqtest::WaitUntil;

using kqtest::VtableIndex;

// The rows "api md <slot> <name> ..." or "spi md <slot> <name> ..." of the
// facade schema, as (slot, name).
std::vector<std::pair<long, std::string>> SchemaRows(const char* kind)
{
    std::ifstream in(KQ_FACADE_SCHEMA_PATH);
    std::vector<std::pair<long, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string k, facade, name;
        long slot = -1;
        if (words >> k >> facade >> slot >> name && k == kind && facade == "md")
            rows.emplace_back(slot, name);
    }
    return rows;
}

#define KQ_SLOT(cls, name)                                                                                             \
    {                                                                                                                  \
        VtableIndex(&zrn_kavi::cls::name), #name                                                                       \
    }

TEST(MdApiSlots, ApiAndCallbackSlotsFollowTheSchema)
{
    std::vector<std::pair<long, std::string>> api = {
        KQ_SLOT(CQuarnWevoMdApi, Release),
        KQ_SLOT(CQuarnWevoMdApi, Init),
        KQ_SLOT(CQuarnWevoMdApi, Join),
        KQ_SLOT(CQuarnWevoMdApi, GetTradingDay),
        KQ_SLOT(CQuarnWevoMdApi, RegisterFront),
        KQ_SLOT(CQuarnWevoMdApi, RegisterNameServer),
        KQ_SLOT(CQuarnWevoMdApi, RegisterFensUserInfo),
        KQ_SLOT(CQuarnWevoMdApi, RegisterSpi),
        KQ_SLOT(CQuarnWevoMdApi, SubscribeMarketData),
        KQ_SLOT(CQuarnWevoMdApi, UnsubscribeMarketData),
        KQ_SLOT(CQuarnWevoMdApi, SubscribeSpecificInstrument),
        KQ_SLOT(CQuarnWevoMdApi, UnsubscribeSpecificInstrument),
        KQ_SLOT(CQuarnWevoMdApi, ReqUserLogin),
        KQ_SLOT(CQuarnWevoMdApi, ReqUserLogout),
    };
    std::vector<std::pair<long, std::string>> spi = {
        KQ_SLOT(CQuarnWevoMdSpi, OnFrontConnected),
        KQ_SLOT(CQuarnWevoMdSpi, OnFrontDisconnected),
        KQ_SLOT(CQuarnWevoMdSpi, OnHeartBeatWarning),
        KQ_SLOT(CQuarnWevoMdSpi, OnRspUserLogin),
        KQ_SLOT(CQuarnWevoMdSpi, OnRspUserLogout),
        KQ_SLOT(CQuarnWevoMdSpi, OnRspError),
        KQ_SLOT(CQuarnWevoMdSpi, OnRspSubscribeMarketData),
        KQ_SLOT(CQuarnWevoMdSpi, OnRspUnsubscribeMarketData),
        KQ_SLOT(CQuarnWevoMdSpi, OnRspSubscribeSpecificInstrument),
        KQ_SLOT(CQuarnWevoMdSpi, OnRspUnsubscribeSpecificInstrument),
        KQ_SLOT(CQuarnWevoMdSpi, OnRtnDepthMarketData),
        KQ_SLOT(CQuarnWevoMdSpi, OnRtnForQuoteRsp),
    };
    EXPECT_EQ(api, SchemaRows("api"));
    EXPECT_EQ(spi, SchemaRows("spi"));
    EXPECT_EQ(sizeof(zrn_kavi::CQuarnWevoMdApi), sizeof(void*)); // no data, one vtable pointer
}

// The generated application callback object records what it is given.
using CAppSpi = CRecordingMdSpi;

int Count(const CAppSpi& spi, const std::string& name)
{
    return static_cast<int>(spi.Named(name).size());
}

CZEBDepthMarketDataField Depth(const char* instrument, double last)
{
    CZEBDepthMarketDataField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.TradingDay, "20240910");
    std::strcpy(f.InstrumentID, instrument);
    std::strcpy(f.ExchangeID, "CFFEX");
    f.LastPrice = last;
    return f;
}

// Connects, logs in, subscribes and receives depth market data through an
// API object made by the given factory.
void RunSession(zrn_kavi::CQuarnWevoMdApi* api, CTestMdFront* front, CAppSpi* spi)
{
    api->RegisterSpi(spi);
    std::string address = front->GetAddress();
    api->RegisterFront(&address[0]);
    api->Init();
    ASSERT_TRUE(WaitUntil([&] { return Count(*spi, "OnFrontConnected") == 1; }));
    CZEBReqUserLoginField login;
    std::memset(&login, 0, sizeof(login));
    std::strcpy(login.UserID, "md01");
    ASSERT_EQ(api->ReqUserLogin(&login, 3), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(*spi, "OnRspUserLogin") == 1; }));
    EXPECT_STREQ(api->GetTradingDay(), "20240910");

    char a[] = "IO2409", b[] = "IO2410";
    char* list[] = {a, b};
    ASSERT_EQ(api->SubscribeMarketData(list, 2), 0);
    ASSERT_EQ(api->UnsubscribeMarketData(list, 1), 0);
    ASSERT_EQ(api->SubscribeSpecificInstrument(list + 1, 1), 0);
    ASSERT_EQ(api->UnsubscribeSpecificInstrument(list + 1, 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(*spi, "OnRspUnsubscribeSpecificInstrument") == 1; }));
    EXPECT_EQ(Count(*spi, "OnRspSubscribeMarketData"), 2);
    EXPECT_EQ(Count(*spi, "OnRspUnsubscribeMarketData"), 1);
    EXPECT_EQ(Count(*spi, "OnRspSubscribeSpecificInstrument"), 1);

    front->SendDepthMarketData(Depth("IO2409", 3001.5));
    ASSERT_TRUE(WaitUntil([&] { return Count(*spi, "OnRtnDepthMarketData") == 1; }));
    EXPECT_EQ(spi->Named("OnRtnDepthMarketData")[0].FieldAs<CZEBDepthMarketDataField>().LastPrice, 3001.5);

    CZEBUserLogoutField logout;
    std::memset(&logout, 0, sizeof(logout));
    std::strcpy(logout.UserID, "md01");
    ASSERT_EQ(api->ReqUserLogout(&logout, 4), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(*spi, "OnRspUserLogout") == 1; }));
}

TEST(MdApiFacade, ForwardsRequestsAndCallbacksOverTcp)
{
    CTempDir dir;
    CTestMdFront front;
    ASSERT_TRUE(front.Start());
    CAppSpi spi;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    RunSession(api, &front, &spi);
    api->Release();
    EXPECT_EQ(Count(spi, "OnFrontDisconnected"), 0); // Release delivers none
}

// Three proxies that accept and never answer, registered ahead of a working
// SOCKS5 proxy (microsocks) in front of the market-data front: the session
// is made through the working one, whichever front the attempt starts from
// (each silent step would last beyond the test's wait).
TEST(MdApiFacade, ConnectsThroughAWorkingProxyPastThreeSilentOnes)
{
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    kqtest::CSocksWaitForTest wait(3 * kqtest::kWaitCapMs);
    kqtest::CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.GetError();
    CTempDir dir;
    CTestMdFront front;
    ASSERT_TRUE(front.Start());
    CAppSpi spi;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    api->RegisterSpi(&spi);
    kqtest::CSilentProxies silent(3);
    std::vector<std::string> addresses = silent.Addresses("socks5", front.GetAddress());
    addresses.push_back(kqtest::CSilentProxies::Through("socks5", front.GetAddress(), proxy.Port()));
    for (std::string& address : addresses)
        api->RegisterFront(&address[0]);
    api->Init();
    EXPECT_TRUE(WaitUntil([&] { return Count(spi, "OnFrontConnected") == 1; }));
    api->Release();
}

// Through the facade, each list call refuses a list holding an identifier
// that does not fit the 31-byte field with its NUL, or a null entry: -1 and
// nothing reaches the front; an identifier that fills the field exactly is
// then the first request of its kind the front gets, whole.
TEST(MdApiFacade, ListCallsRefuseANameThatDoesNotFitOrANullEntry)
{
    CTempDir dir;
    CTestMdFront front;
    ASSERT_TRUE(front.Start());
    CAppSpi spi;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->Init();
    ASSERT_TRUE(WaitUntil([&] { return Count(spi, "OnFrontConnected") == 1; }));
    CZEBReqUserLoginField login;
    std::memset(&login, 0, sizeof(login));
    std::strcpy(login.UserID, "md01");
    ASSERT_EQ(api->ReqUserLogin(&login, 3), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(spi, "OnRspUserLogin") == 1; }));

    typedef int (zrn_kavi::CQuarnWevoMdApi::*TListCall)(char*[], int);
    struct TCall
    {
        const char* name;
        uint32_t tid;
        TListCall call;
    };
    const TCall calls[] = {
        {"SubscribeMarketData", 0x4401, &zrn_kavi::CQuarnWevoMdApi::SubscribeMarketData},
        {"UnsubscribeMarketData", 0x4403, &zrn_kavi::CQuarnWevoMdApi::UnsubscribeMarketData},
        {"SubscribeSpecificInstrument", 0x4409, &zrn_kavi::CQuarnWevoMdApi::SubscribeSpecificInstrument},
        {"UnsubscribeSpecificInstrument", 0x440B, &zrn_kavi::CQuarnWevoMdApi::UnsubscribeSpecificInstrument},
    };
    std::string fits(30, 'F'), tooLong(31, 'L'), plain = "IO2409";
    char* tooLongLast[] = {&plain[0], &tooLong[0]};
    char* nullFirst[] = {nullptr, &plain[0]};
    char* nullLast[] = {&plain[0], nullptr};
    char* exact[] = {&fits[0]};
    zrn_kavi::CQuarnWevoMdApi* facade = api;
    for (const TCall& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((facade->*c.call)(tooLongLast, 2), -1);
        EXPECT_EQ((facade->*c.call)(nullFirst, 2), -1);
        EXPECT_EQ((facade->*c.call)(nullLast, 2), -1);
    }
    for (const TCall& c : calls) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ((facade->*c.call)(exact, 1), 0);
        ASSERT_TRUE(WaitUntil([&] { return !front.GetRequests(c.tid).empty(); }));
        std::vector<TTestPackage> requests = front.GetRequests(c.tid);
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].fields.size(), 1u);
        EXPECT_EQ(requests[0].fields[0].data, fits + std::string(1, '\0'));
    }
    api->Release();
}

TEST(MdApiFacade, FensUserInfoGoesOnInLoginModeZero)
{
    CTempDir dir;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    CZEBFensUserInfoField info;
    std::memset(&info, 0, sizeof(info));
    std::strcpy(info.BrokerID, "9999");
    std::strcpy(info.UserID, "md01");
    info.LoginMode = '1';
    api->RegisterFensUserInfo(&info);
    EXPECT_EQ(info.LoginMode, '0');
    EXPECT_STREQ(info.BrokerID, "9999");
    EXPECT_STREQ(info.UserID, "md01");
    api->Release();
}

TEST(MdApiFacade, CallbacksWithoutAnApplicationObjectAreDropped)
{
    CTempDir dir;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    CZEBDepthMarketDataField depth = Depth("A", 1);
    api->OnRtnDepthMarketData(&depth); // no application object: nothing happens
    CAppSpi spi;
    api->RegisterSpi(&spi);
    api->OnRtnDepthMarketData(&depth);
    api->OnFrontDisconnected(0x1001);
    api->RegisterSpi(nullptr);
    api->OnRtnDepthMarketData(&depth);
    EXPECT_EQ(Count(spi, "OnRtnDepthMarketData"), 1);
    EXPECT_EQ(Count(spi, "OnFrontDisconnected"), 1);
    // Without a session the subscription is the user API object's -1.
    char a[] = "IO2409";
    char* list[] = {a};
    EXPECT_EQ(api->SubscribeMarketData(list, 1), -1);
    api->Release();
}

// Whatever the engine hands over (decoded answers, merged or text market
// data), the application gets no text without its terminator: every
// structure of every callback, filled with characters to the last byte of
// each text, arrives with each text cut to one character less than its width.
TEST(MdApiFacade, EveryCallbackHandsItsStructuresWithEachTextEndedInsideItsWidth)
{
    CTempDir dir;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(dir.Prefix().c_str(), false, false, &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    CAppSpi spi;
    api->RegisterSpi(&spi);
    int structures = 0;
    int rspInfos = 0;
    ASSERT_NO_FATAL_FAILURE(kqtest::CheckEveryCallbackEndsItsTexts(
        [&](int slot, void* field, CZEBRspInfoField* info) { CallUserSpiSlot(api, slot, field, info, 5, true); },
        [&] { return spi.Calls(); }, &structures, &rspInfos));
    EXPECT_EQ(structures, 8);
    EXPECT_EQ(rspInfos, 7);
    api->Release();
}

// The usual shutdown: the application's main thread waits in Join after
// Init while another thread releases the object (both used to join the same
// thread and waited for ever), whichever receivers the object has.
TEST(MdApiFacade, ReleaseWhileAnotherThreadWaitsInJoinEndsBoth)
{
    if (!kqtest::CanSeeJoinWait())
        GTEST_SKIP() << "this system shows no thread waiting in Join";
#ifndef _WIN32
    struct TCase
    {
        const char* name;
        bool udp;
        bool multicast;
    };
    for (const TCase& c : {TCase{"tcp", false, false}, TCase{"udp", true, false}, TCase{"multicast", false, true}}) {
        CTempDir dir;
        CWevoMdApiImpl* api = CWevoMdApiImpl::Create(dir.Prefix().c_str(), c.udp, c.multicast, &CreateWevoUserApi);
        ASSERT_NE(api, nullptr) << c.name;
        api->Init();
        EXPECT_EQ(0, kqtest::ReleaseWhileAnotherThreadJoins(api)) << c.name;
    }
#endif
}

TEST(MdApiFacade, AMakerThatFailsLeavesNothing)
{
    EXPECT_EQ(
        CWevoMdApiImpl::Create("", false, false, [](const char*, bool, bool) -> CQuarnWevoUserApi* { return nullptr; }),
        nullptr);
    EXPECT_THROW(
        CWevoMdApiImpl::Create(
            "", false, false, [](const char*, bool, bool) -> CQuarnWevoUserApi* { throw std::runtime_error("maker"); }),
        std::runtime_error);
}

TEST(MdLibrary, ExportsExactlyTheApiClassAndItsFactory)
{
    std::set<std::string> expected = {
        "_ZN8zrn_kavi15CQuarnWevoMdApiC1Ev", // default constructor
        "_ZN8zrn_kavi15CQuarnWevoMdApiC2Ev",
        "_ZN8zrn_kavi15CQuarnWevoMdApiC1ERKS0_", // copy constructor
        "_ZN8zrn_kavi15CQuarnWevoMdApiC2ERKS0_",
        "_ZN8zrn_kavi15CQuarnWevoMdApiD1Ev", // destructor
        "_ZN8zrn_kavi15CQuarnWevoMdApiD2Ev",
        "_ZN8zrn_kavi15CQuarnWevoMdApiaSERKS0_", // copy assignment
        "_ZTVN8zrn_kavi15CQuarnWevoMdApiE",      // table of virtual methods
        "_ZN8zrn_kavi15CQuarnWevoMdApi15CreateWevoMdApiEPKcbb",
        "_ZN8zrn_kavi15CQuarnWevoMdApi13GetApiVersionEv",
    };
#ifdef KQ_MD_MSVC_NAMES
    // On Windows the same members in the Microsoft C++ form besides, as the
    // build wrote them.
    const std::set<std::string> msvc = kqtest::MsvcNames(KQ_MD_MSVC_NAMES);
    EXPECT_EQ(msvc.size(), 7u) << KQ_MD_MSVC_NAMES;
    expected.insert(msvc.begin(), msvc.end());
#endif
    EXPECT_EQ(kqtest::DynamicSymbols(KQ_MD_LIBRARY_PATH), expected);
    // Built without the TLS transport and the terminal information (each
    // system's own classes of them).
    std::vector<std::string> names = kqtest::LinkedSymbols(KQ_MD_LIBRARY_PATH);
    ASSERT_FALSE(names.empty());
    int tls = 0, terminal = 0;
    for (const std::string& name : names) {
        tls += name.find("CSsl") != std::string::npos || name.compare(0, 4, "SSL_") == 0 ||
               name.find("CSchannel") != std::string::npos || name.find("CTls") != std::string::npos;
        terminal +=
            name.find("CollectSystemInfo") != std::string::npos || name.find("CMachineInfo") != std::string::npos;
    }
    EXPECT_EQ(tls, 0);
    EXPECT_EQ(terminal, 0);
}

#ifdef KQ_MD_MSVC_NAMES
TEST(MdLibrary, MicrosoftConstructorsReturnTheObjectAndStoreTheExportedTable)
{
    kqtest::CheckMsvcSpecialMembers(KQ_MD_LIBRARY_PATH, kqtest::MsvcNames(KQ_MD_MSVC_NAMES),
                                    sizeof(zrn_kavi::CQuarnWevoMdApi), "_ZTVN8zrn_kavi15CQuarnWevoMdApiE");
}
#endif

// Both libraries in one process: each with its own process-wide objects; the
// market-data library's exported factory drives a whole session; both unload.
TEST(MdLibrary, BothLibrariesInOneProcessAndOnlyTheFacadeExported)
{
    void* trader = kqtest::OpenLibrary(KQ_TRADER_LIBRARY_PATH);
    ASSERT_NE(trader, nullptr) << kqtest::LibraryError();
    void* md = kqtest::OpenLibrary(KQ_MD_LIBRARY_PATH);
    ASSERT_NE(md, nullptr) << kqtest::LibraryError();

    typedef zrn_kavi::CQuarnWevoMdApi* (*TCreate)(const char*, bool, bool);
    typedef const char* (*TVersion)();
    TCreate create =
        reinterpret_cast<TCreate>(kqtest::LibrarySymbol(md, "_ZN8zrn_kavi15CQuarnWevoMdApi15CreateWevoMdApiEPKcbb"));
    TVersion version =
        reinterpret_cast<TVersion>(kqtest::LibrarySymbol(md, "_ZN8zrn_kavi15CQuarnWevoMdApi13GetApiVersionEv"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), "v3.7.3_20240910 15:16:27.427d0f89");
    EXPECT_NE(kqtest::LibrarySymbol(md, "_ZTVN8zrn_kavi15CQuarnWevoMdApiE"), nullptr);
    // Nothing of the inside is visible.
    EXPECT_EQ(kqtest::LibrarySymbol(md, "_Z17CreateWevoUserApiPKcbb"), nullptr);
    EXPECT_EQ(kqtest::LibrarySymbol(md, "_Z17GetUserApiVersionv"), nullptr);

    {
        CTempDir dir;
        CTestMdFront front;
        ASSERT_TRUE(front.Start());
        CAppSpi spi;
        zrn_kavi::CQuarnWevoMdApi* api = create(dir.Prefix().c_str(), false, false);
        ASSERT_NE(api, nullptr);
        RunSession(api, &front, &spi);
        api->Release();
    }
    EXPECT_EQ(kqtest::CloseLibrary(md), 0);
    EXPECT_EQ(kqtest::CloseLibrary(trader), 0);
}

// The market-data library has no TLS transport: an "ssl" or "ssl6" front
// is refused by its own chain when it is registered, before anything
// connects. The library is loaded on its own (this test program links the
// TLS transport itself, so its chain would serve the scheme).
void RegisterOnLibrary(const char* path, const std::string& front)
{
    kqtest::StdoutToStderr();
    void* md = kqtest::OpenLibrary(path);
    if (md == nullptr)
        _exit(3);
    typedef zrn_kavi::CQuarnWevoMdApi* (*TCreate)(const char*, bool, bool);
    TCreate create =
        reinterpret_cast<TCreate>(kqtest::LibrarySymbol(md, "_ZN8zrn_kavi15CQuarnWevoMdApi15CreateWevoMdApiEPKcbb"));
    if (create == nullptr)
        _exit(4);
    CTempDir dir;
    zrn_kavi::CQuarnWevoMdApi* api = create(dir.Prefix().c_str(), false, false);
    if (api == nullptr)
        _exit(5);
    std::string address = front;
    api->RegisterFront(&address[0]);
    fputs("registered\n", stderr);
    fflush(stderr);
    _exit(0);
}

TEST(MdLibrary, TlsFrontIsAnUnknownChannelAtRegistration)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string forms = "one of tcp://host:port, tcp6://address:port, "
                              "socks4|socks4a://host:port/[user@]proxyhost:proxyport, "
                              "socks5://host:port/[user[:password]@]proxyhost:proxyport";
    for (const char* front : {"ssl://127.0.0.1:17001", "ssl6://::1:17001", "SSL://127.0.0.1:17001"}) {
        SCOPED_TRACE(front);
        EXPECT_EXIT(RegisterOnLibrary(KQ_MD_LIBRARY_PATH, front), ::testing::ExitedWithCode(1),
                    "^" + kqtest::LiteralText(std::string("RuntimeError:Unknown channel in CServiceName: ") + front +
                                              " (expected " + forms + ") in line "));
    }
    EXPECT_EXIT(RegisterOnLibrary(KQ_MD_LIBRARY_PATH, "tcp://127.0.0.1:17001"), ::testing::ExitedWithCode(0),
                kqtest::ExactText("registered\n"));
}

// A direct front may end in '/', an IPv6 one too; an empty one is named as
// such, with the forms this library serves.
TEST(MdLibrary, DirectFrontMayEndInASlashAndAnEmptyOneIsNamed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* front : {"tcp://127.0.0.1:17001/", "tcp6://::1:17001/"}) {
        SCOPED_TRACE(front);
        EXPECT_EXIT(RegisterOnLibrary(KQ_MD_LIBRARY_PATH, front), ::testing::ExitedWithCode(0),
                    kqtest::ExactText("registered\n"));
    }
    EXPECT_EXIT(RegisterOnLibrary(KQ_MD_LIBRARY_PATH, ""), ::testing::ExitedWithCode(1),
                "^" +
                    kqtest::LiteralText("DesignError:empty location for service name: \"\" (expected one of "
                                        "tcp://host:port, tcp6://address:port, "
                                        "socks4|socks4a://host:port/[user@]proxyhost:proxyport, "
                                        "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line ") +
                    ".*ServiceName\n$");
}

// A proxied front the negotiation could not send as written is refused at
// registration, with nothing of the user part printed: text behind the
// proxy's port, a SOCKS4 password, a SOCKS5 password without a user name.
TEST(MdLibrary, ProxiedFrontIsJudgedAtRegistration)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TCase
    {
        const char* front;
        const char* said;
    };
    const TCase cases[] = {
        {"socks5://127.0.0.1:17001/alice:s3cret@127.0.0.1:1080/x",
         "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
         "socks5://host:port/[user[:password]@]proxyhost:proxyport) in line "},
        {"socks4://127.0.0.1:17001/alice:s3cret@127.0.0.1:1080",
         "RuntimeError:Invalid proxy: socks4://127.0.0.1:17001/ (expected "
         "socks4://host:port/[user@]proxyhost:proxyport, "
         "no proxy password (socks4 carries a user id only)) in line "},
        // A SOCKS5 password without a user name would be dropped.
        {"socks5://127.0.0.1:17001/:s3cret@127.0.0.1:1080",
         "RuntimeError:Invalid proxy: socks5://127.0.0.1:17001/ (expected "
         "socks5://host:port/[user[:password]@]proxyhost:proxyport, a proxy user name with the password) in line "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.front);
        EXPECT_EXIT(RegisterOnLibrary(KQ_MD_LIBRARY_PATH, c.front), ::testing::ExitedWithCode(1),
                    "^" + kqtest::LiteralText(c.said) + ".*ServiceName\n$");
    }
    EXPECT_EXIT(RegisterOnLibrary(KQ_MD_LIBRARY_PATH, "socks4://127.0.0.1:17001/alice@127.0.0.1:1080"),
                ::testing::ExitedWithCode(0), kqtest::ExactText("registered\n"));
}

} // namespace
