// An exception that leaves an application's callback, with the trader
// library loaded as an application loads it (the C++ runtime linked into
// the library, the application on the system's): it is not caught in the
// library; the process ends through std::terminate, which runs the
// application's terminate handler, and then abort (SIGABRT).

#if defined(__linux__) && defined(KQ_TRADER_LIBRARY_PATH)

#include "CQuarnWevoTraderApi.h"
#include "tools/simfront/CSimTradingFront.h"

#include "support/CTempDir.h"
#include "support/SharedLibrary.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

struct CThrowingSpi : zrn_kavi::CQuarnWevoTraderSpi
{
    bool atConnect = true;
    void OnFrontConnected() override
    {
        if (atConnect)
            throw std::runtime_error("thrown by OnFrontConnected");
    }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField*, int, bool) override
    {
        throw std::runtime_error("thrown by OnRspUserLogin");
    }
};

void ApplicationTerminate()
{
    fprintf(stderr, "the application's terminate handler\n");
    fflush(stderr);
    abort();
}

// Runs a session whose callback throws; returns only when the process
// lived on (it should not).
[[noreturn]] void ThrowFromCallback(bool atConnect)
{
    std::set_terminate(ApplicationTerminate);
    TSimFrontOptions options;
    options.users["trader01"] = "callback-password";
    options.strict = false; // a login without broker or authentication
    options.appType = '4';
    CSimTradingFront front(options, nullptr);
    if (!front.Start())
        _exit(3);
    void* library = kqtest::OpenLibrary(KQ_TRADER_LIBRARY_PATH);
    if (library == nullptr)
        _exit(4);
    typedef zrn_kavi::CQuarnWevoTraderApi* (*TCreate)(const char*);
    TCreate create = reinterpret_cast<TCreate>(
        kqtest::LibrarySymbol(library, "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc"));
    CTempDir dir;
    zrn_kavi::CQuarnWevoTraderApi* api = create != nullptr ? create(dir.Prefix().c_str()) : nullptr;
    if (api == nullptr)
        _exit(5);
    CThrowingSpi spi;
    spi.atConnect = atConnect;
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->Init();
    if (!atConnect) {
        // Logs in once connected; the answer's callback throws.
        for (int i = 0; i < 100; i++) {
            CZEBReqUserLoginField login;
            memset(&login, 0, sizeof(login));
            strcpy(login.UserID, "trader01");
            strcpy(login.Password, "callback-password");
            if (api->ReqUserLogin(&login, 1) == 0)
                break;
            usleep(50 * 1000);
        }
    }
    sleep(10);
    _exit(0);
}

} // namespace

TEST(TraderLibraryCallbackExceptionDeathTest, AnExceptionLeavingACallbackEndsTheProcessThroughTheApplicationsTerminate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool atConnect : {true, false}) {
        SCOPED_TRACE(atConnect ? "OnFrontConnected" : "OnRspUserLogin");
        EXPECT_EXIT(ThrowFromCallback(atConnect), ::testing::KilledBySignal(SIGABRT),
                    "the application's terminate handler");
    }
}

#endif
