// A client that sends faster than the front answers: the front stops
// reading it while it holds too much for it, so the client's requests wait
// (in its request flows and the socket) and every one is answered, with no
// cut-off. The cut-off itself, for a client that does not read, is in
// FrontConnectionsTest.

#include "simfront/CSessionCountingSpi.h"
#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/Wait.h"

#include "event/CSelectReactor.h"
#include "tools/simfront/CSimTradingFront.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// The orders sent at once: a sanitizer build takes many times as long an
// order, and sends fewer (still many times what the front may hold).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kOrders = 25000;
#else
const int kOrders = 100000;
#endif
// What the front may hold for a connection: small, so that a front that
// answered every request it read (and cut the client off past this) is
// found in every build.
const size_t kCap = 2 * 1024 * 1024;

// Counts what the application is told (a recording one would keep every
// return of the run).
class CCountingSpi : public CSessionCountingSpi
{
public:
    void OnRspInputOrder(CZEBInputOrderField*, CZEBRspInfoField* info, int, bool) override
    {
        ++(Ok(info) ? m_answers : m_refusals);
    }
    void OnRspError(CZEBRspInfoField*, int, bool) override { ++m_refusals; }
    void OnRtnOrder(CZEBOrderField*) override { ++m_orderReturns; }
    void OnRtnTrade(CZEBTradeField*) override { ++m_fills; }

    std::atomic<int> m_answers{0};
    std::atomic<int> m_refusals{0};
    std::atomic<int> m_orderReturns{0};
    std::atomic<int> m_fills{0};
};

// Waits until value() reaches target; false only when it stops moving for
// the wait's cap (a long run under load is no failure).
bool WaitForProgress(const std::function<int()>& value, int target)
{
    int seen = value();
    while (seen < target) {
        if (!kqtest::WaitUntil([&] { return value() != seen; }))
            return false;
        seen = value();
    }
    return true;
}

} // namespace

TEST(FrontBackpressure, OrdersSentAtOnceAreEveryOneAnsweredWithoutACutOff)
{
    TSimFrontOptions options;
    options.users["trader01"] = "secret-1";
    options.maxQueuedBytes = kCap;
    options.history = 1000;
    CSimTradingFront front(options, nullptr);
    ASSERT_TRUE(front.Start());
    CTempDir dir;
    CCountingSpi spi;
    CQuarnWevoUserApiImpl* api = CSimFrontClient::StartApi(dir.Prefix(), front.GetAddress(), &spi, 2);

    ASSERT_TRUE(kqtest::WaitUntil([&] { return spi.m_connected.load() == 1; }));
    CZEBReqAuthenticateField auth;
    std::memset(&auth, 0, sizeof(auth));
    std::strcpy(auth.BrokerID, "9999");
    std::strcpy(auth.UserID, "trader01");
    std::strcpy(auth.AppID, "simfront_test");
    ASSERT_EQ(api->ReqAuthenticate(&auth, 1), 0);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return spi.m_authenticated.load() != 0; }));
    ASSERT_EQ(spi.m_authenticated.load(), 1);
    CZEBReqUserLoginField login;
    std::memset(&login, 0, sizeof(login));
    std::strcpy(login.BrokerID, "9999");
    std::strcpy(login.UserID, "trader01");
    std::strcpy(login.Password, "secret-1");
    ASSERT_EQ(api->ReqUserLogin(&login, 2), 0);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return spi.m_loggedIn.load() != 0; }));
    ASSERT_EQ(spi.m_loggedIn.load(), 1);

    // Buys at the ask, each filled at once: an answer, two order returns
    // and a trade return. Sent in one loop; one the library's request flow
    // has no room for (it takes 10000 waiting) is sent again.
    CZEBInputOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::strcpy(order.BrokerID, "9999");
    std::strcpy(order.InvestorID, "trader01");
    std::strcpy(order.InstrumentID, "10007001");
    order.Direction = '0';
    order.OrderPriceType = '2';
    order.LimitPrice = 0.1510;
    order.VolumeTotalOriginal = 1;
    for (int i = 1; i <= kOrders && spi.m_lost.load() == 0; ++i) {
        std::snprintf(order.OrderRef, sizeof(order.OrderRef), "%d", i);
        while (api->ReqInputOrder(&order, 100 + i) != 0 && spi.m_lost.load() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(WaitForProgress([&] { return spi.m_fills.load() + spi.m_lost.load() * kOrders; }, kOrders))
        << spi.m_fills.load() << " fills";
    EXPECT_TRUE(WaitForProgress([&] { return spi.m_answers.load(); }, kOrders));
    EXPECT_TRUE(WaitForProgress([&] { return spi.m_orderReturns.load(); }, 2 * kOrders));
    EXPECT_EQ(spi.m_fills.load(), kOrders);
    EXPECT_EQ(spi.m_answers.load(), kOrders);
    EXPECT_EQ(spi.m_orderReturns.load(), 2 * kOrders);
    EXPECT_EQ(spi.m_refusals.load(), 0);
    // One session all along: never cut off.
    EXPECT_EQ(spi.m_lost.load(), 0);
    EXPECT_EQ(front.GetTradingFront()->GetFront()->GetAcceptCount(), 1);
    api->Release();
    front.Stop();
}
