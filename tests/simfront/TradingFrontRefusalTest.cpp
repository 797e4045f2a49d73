// The simulated trading front refuses what a front refuses, with the codes
// of its error table: an authentication or login of another broker, a login
// before the user's authentication, queries, order actions and quotes before
// a login, an order price type other than limit; a query it does not serve
// in the query's own answer. The steps in their order are accepted. Its
// answers without a row or without response information reach the
// callbacks as null pointers, as docs/api.md says.

#include "support/CTempDir.h"
#include "support/Wait.h"

#include "event/CSelectReactor.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/simfront/SimFrontCodes.h"
#include "tools/simfront/SimFrontErrors.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CRecordingUserSpi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using kqtest::WaitUntil;

class SimTradingFrontRefusal : public ::testing::Test
{
protected:
    SimTradingFrontRefusal() : m_front(Options(), nullptr) {}
    ~SimTradingFrontRefusal() override
    {
        if (m_api != nullptr)
            m_api->Release();
        m_front.Stop();
    }
    static TSimFrontOptions Options()
    {
        TSimFrontOptions options;
        options.brokerId = "8888";
        options.users["trader01"] = "secret-1";
        options.users["trader02"] = "secret-2";
        return options;
    }
    void Connect()
    {
        ASSERT_TRUE(m_front.Start());
        m_api = new CQuarnWevoUserApiImpl(m_dir.Prefix().c_str(), new CSelectReactor(), false, false);
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front.GetAddress();
        m_api->RegisterFront(&address[0]);
        m_api->Init();
        ASSERT_TRUE(WaitFor("OnFrontConnected", 1));
    }
    // The answer's error of the n-th callback of that name (-1 without one).
    int Authenticate(const char* broker, const char* user, size_t n)
    {
        CZEBReqAuthenticateField auth;
        std::memset(&auth, 0, sizeof(auth));
        std::strcpy(auth.BrokerID, broker);
        std::strcpy(auth.UserID, user);
        std::strcpy(auth.AppID, "refusal_test");
        EXPECT_EQ(m_api->ReqAuthenticate(&auth, static_cast<int>(n)), 0);
        return ErrorOf("OnRspAuthenticate", n);
    }
    int Login(const char* broker, const char* user, const char* password, size_t n)
    {
        CZEBReqUserLoginField login;
        std::memset(&login, 0, sizeof(login));
        std::strcpy(login.BrokerID, broker);
        std::strcpy(login.UserID, user);
        std::strcpy(login.Password, password);
        EXPECT_EQ(m_api->ReqUserLogin(&login, 100 + static_cast<int>(n)), 0);
        return ErrorOf("OnRspUserLogin", n);
    }
    int QueryInstruments(size_t n)
    {
        CZEBQryInstrumentField query;
        std::memset(&query, 0, sizeof(query));
        // The library sends at most one query a second: sent again until taken.
        int rc = -3;
        EXPECT_TRUE(WaitUntil([&] { return (rc = m_api->ReqQryInstrument(&query, 200 + static_cast<int>(n))) != -3; }));
        EXPECT_EQ(rc, 0);
        if (!WaitUntil([&] {
                std::vector<TRecordedUserCall> calls = Named("OnRspQryInstrument");
                return !calls.empty() && calls.back().bIsLast && CountLast("OnRspQryInstrument") >= n;
            }))
            return -1;
        return Named("OnRspQryInstrument").back().RspInfo.ErrorID;
    }
    std::vector<TRecordedUserCall> Named(const std::string& name) const
    {
        std::vector<TRecordedUserCall> out;
        for (const TRecordedUserCall& call : m_spi.Calls())
            if (call.Name == name)
                out.push_back(call);
        return out;
    }
    size_t CountLast(const std::string& name) const
    {
        size_t n = 0;
        for (const TRecordedUserCall& call : Named(name))
            n += call.bIsLast ? 1 : 0;
        return n;
    }
    bool WaitFor(const std::string& name, size_t count) const
    {
        return WaitUntil([&] { return Named(name).size() >= count; });
    }
    int ErrorOf(const std::string& name, size_t n) const
    {
        if (!WaitFor(name, n))
            return -1;
        return Named(name)[n - 1].RspInfo.ErrorID;
    }

    CTempDir m_dir;
    CSimTradingFront m_front;
    CRecordingUserSpi m_spi;
    CQuarnWevoUserApiImpl* m_api = nullptr;
};

} // namespace

TEST_F(SimTradingFrontRefusal, EachStepOutOfOrderOrOfAnotherBrokerIsRefusedThenTheStepsInOrderAreTaken)
{
    Connect();
    // Before anything: a query, an order action and a quote.
    EXPECT_EQ(QueryInstruments(1), simfront::kNotLoggedIn.id);
    EXPECT_FALSE(Named("OnRspQryInstrument").back().bHasField);
    EXPECT_STREQ(Named("OnRspQryInstrument").back().RspInfo.ErrorMsg, simfront::kNotLoggedIn.message);
    CZEBInputOrderActionField action;
    std::memset(&action, 0, sizeof(action));
    std::strcpy(action.OrderSysID, "1");
    ASSERT_EQ(m_api->ReqInputOrderAction(&action, 300), 0);
    EXPECT_EQ(ErrorOf("OnRspInputOrderAction", 1), simfront::kNotLoggedIn.id);
    CZEBInputQuoteField quote;
    std::memset(&quote, 0, sizeof(quote));
    std::strcpy(quote.InstrumentID, "10007001");
    quote.BidPrice = 0.14;
    quote.AskPrice = 0.16;
    quote.BidVolume = quote.AskVolume = 1;
    ASSERT_EQ(m_api->ReqInputQuote(&quote, 301), 0);
    EXPECT_EQ(ErrorOf("OnRspInputQuote", 1), simfront::kNotLoggedIn.id);

    // Authentication and login, each refused for what is wrong with it.
    EXPECT_EQ(Login("8888", "trader01", "secret-1", 1), simfront::kNotAuthenticated.id) << "no authentication";
    EXPECT_EQ(Authenticate("1234", "trader01", 1), simfront::kUnknownBroker.id);
    EXPECT_EQ(Login("8888", "trader01", "secret-1", 2), simfront::kNotAuthenticated.id)
        << "the refused authentication counts for nothing";
    EXPECT_EQ(Authenticate("8888", "trader01", 2), 0);
    EXPECT_EQ(Login("1234", "trader01", "secret-1", 3), simfront::kUnknownBroker.id);
    EXPECT_EQ(Login("8888", "trader02", "secret-2", 4), simfront::kNotAuthenticated.id) << "another user";
    EXPECT_EQ(Login("8888", "trader01", "wrong", 5), simfront::kLoginRefused.id);
    EXPECT_EQ(QueryInstruments(2), simfront::kNotLoggedIn.id) << "refused logins log nobody in";

    EXPECT_EQ(Login("8888", "trader01", "secret-1", 6), 0);
    EXPECT_EQ(QueryInstruments(3), 0);
    EXPECT_TRUE(Named("OnRspQryInstrument").back().bHasField);

    // Logged in: an order of a price type other than limit is refused.
    CZEBInputOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::strcpy(order.BrokerID, "8888");
    std::strcpy(order.InvestorID, "trader01");
    std::strcpy(order.InstrumentID, "10007001");
    std::strcpy(order.OrderRef, "1");
    order.Direction = simfront::kDirectionBuy;
    order.OrderPriceType = '1';
    order.LimitPrice = 0.1400;
    order.VolumeTotalOriginal = 1;
    ASSERT_EQ(m_api->ReqInputOrder(&order, 400), 0);
    EXPECT_EQ(ErrorOf("OnRspInputOrder", 1), simfront::kBadPriceType.id);
    order.OrderPriceType = simfront::kPriceTypeLimit;
    ASSERT_EQ(m_api->ReqInputOrder(&order, 401), 0);
    EXPECT_EQ(ErrorOf("OnRspInputOrder", 2), 0);
}

// The cases docs/api.md names for this front in its table of null pointers.
TEST_F(SimTradingFrontRefusal, AnswersWithoutARowOrResponseInformationComeAsNullPointers)
{
    Connect();
    ASSERT_EQ(Authenticate("8888", "trader01", 1), 0);
    ASSERT_EQ(Login("8888", "trader01", "secret-1", 1), 0);

    struct TCase
    {
        const char* callback;
        bool hasRow;
        bool hasRspInfo;
        std::function<int()> send;
    } cases[] = {
        // A query that finds nothing: no row, error 0.
        {"OnRspQryOrder", false, true,
         [&] {
             CZEBQryOrderField query;
             std::memset(&query, 0, sizeof(query));
             return m_api->ReqQryOrder(&query, 10);
         }},
        // The logout structure, no response information.
        {"OnRspUserLogout", true, false,
         [&] {
             CZEBUserLogoutField logout;
             std::memset(&logout, 0, sizeof(logout));
             std::strcpy(logout.BrokerID, "8888");
             std::strcpy(logout.UserID, "trader01");
             return m_api->ReqUserLogout(&logout, 11);
         }},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.callback);
        // The library sends at most one query a second: sent again until taken.
        int rc = -3;
        ASSERT_TRUE(WaitUntil([&] { return (rc = c.send()) != -3 && rc != -2; }));
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(WaitFor(c.callback, 1));
        std::vector<TRecordedUserCall> calls = Named(c.callback);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].bHasField, c.hasRow);
        EXPECT_EQ(calls[0].bHasRspInfo, c.hasRspInfo);
        EXPECT_EQ(calls[0].RspInfo.ErrorID, 0);
        EXPECT_TRUE(calls[0].bIsLast);
    }
}

// A query of a kind the front does not serve is refused to the session
// alone, in the query's own answer: no row, the front's error, the last
// mark; no OnRspError.
TEST_F(SimTradingFrontRefusal, AQueryTheFrontDoesNotServeIsRefusedInItsOwnAnswer)
{
    Connect();
    ASSERT_EQ(Authenticate("8888", "trader01", 1), 0);
    ASSERT_EQ(Login("8888", "trader01", "secret-1", 1), 0);
    CZEBQryExchangeField query;
    std::memset(&query, 0, sizeof(query));
    int rc = -3;
    ASSERT_TRUE(WaitUntil([&] { return (rc = m_api->ReqQryExchange(&query, 12)) != -3 && rc != -2; }));
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(WaitFor("OnRspQryExchange", 1));
    const TRecordedUserCall answer = Named("OnRspQryExchange").back();
    EXPECT_EQ(answer.RspInfo.ErrorID, simfront::kUnsupportedRequest.id);
    EXPECT_STREQ(answer.RspInfo.ErrorMsg, simfront::kUnsupportedRequest.message);
    EXPECT_FALSE(answer.bHasField);
    EXPECT_EQ(answer.nRequestID, 12);
    EXPECT_TRUE(answer.bIsLast);
    EXPECT_TRUE(Named("OnRspError").empty());
}

TEST(SimTradingFrontHelp, TheCodeTableNamesEachMemberTheFrontReadsOrWrites)
{
    const std::string table = simfront::DescribeCodes();
    for (const char* member :
         {"Direction", "OrderPriceType", "CombOffsetFlag", "CombHedgeFlag", "TimeCondition", "VolumeCondition",
          "ContingentCondition", "ForceCloseReason", "OrderStatus", "OrderSubmitStatus", "PosiDirection"})
        EXPECT_TRUE(table.find("\n    " + std::string(member) + " '") != std::string::npos ||
                    table.find("\n    " + std::string(member) + ": ") != std::string::npos)
            << member << "\n"
            << table;
    EXPECT_NE(table.find("\n    OrderStatus '5': cancelled"), std::string::npos) << table;
}
