#ifndef KQ_TESTS_SIMFRONT_CSIMFRONTCLIENT_H
#define KQ_TESTS_SIMFRONT_CSIMFRONTCLIENT_H

// One application against the simulated trading front: a user API object on
// a flow path that outlives it, with the private topic subscribed, acting as
// one user, that records every callback.

#include "support/Wait.h"

#include "event/CSelectReactor.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CRecordingUserSpi.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class CSimFrontClient
{
public:
    // throttleClock: the clock of the query throttle (borrowed), null for
    // the process-wide one.
    CSimFrontClient(const std::string& flowPath, const std::string& front, int resumeType,
                    const std::string& user = "trader01", CMonotonicClock* throttleClock = nullptr)
        : m_user(user), m_api(StartApi(flowPath, front, &m_spi, resumeType, throttleClock))
    {
    }
    ~CSimFrontClient() { m_api->Release(); }
    CSimFrontClient(const CSimFrontClient&) = delete;
    CSimFrontClient& operator=(const CSimFrontClient&) = delete;

    // A user API object on the flow path, started on the front (reconnecting
    // every 50 ms, giving up a connection after 500 ms) with the private
    // topic subscribed, calling spi (borrowed: it outlives the object), its
    // query throttle on throttleClock when one is given (borrowed too).
    // Released by the caller.
    static CQuarnWevoUserApiImpl* StartApi(const std::string& flowPath, const std::string& front,
                                           CQuarnWevoUserSpi* spi, int resumeType,
                                           CMonotonicClock* throttleClock = nullptr)
    {
        CQuarnWevoUserApiImpl* api = new CQuarnWevoUserApiImpl(flowPath.c_str(), new CSelectReactor(), false, false);
        if (throttleClock != nullptr)
            api->SetThrottleClock(throttleClock);
        api->SetReconnectInterval(50);
        api->SetConnectTimeout(500);
        api->RegisterSpi(spi);
        std::string address = front;
        api->RegisterFront(&address[0]);
        api->SubscribePrivateTopic(resumeType);
        api->Init();
        return api;
    }

    // The requests of a user (broker 9999) on any user API object; each
    // returns what the API's call returned. The authentication names the
    // tests' AppID; the buy is of one, at a price, naming no UserID.
    static int SendAuthenticate(CQuarnWevoUserApi* api, const std::string& user, int requestId)
    {
        CZEBReqAuthenticateField auth;
        std::memset(&auth, 0, sizeof(auth));
        std::strcpy(auth.BrokerID, "9999");
        std::snprintf(auth.UserID, sizeof(auth.UserID), "%s", user.c_str());
        std::strcpy(auth.AppID, "simfront_test");
        return api->ReqAuthenticate(&auth, requestId);
    }
    static int SendLogin(CQuarnWevoUserApi* api, const std::string& user, const std::string& password, int requestId)
    {
        CZEBReqUserLoginField login;
        std::memset(&login, 0, sizeof(login));
        std::strcpy(login.BrokerID, "9999");
        std::snprintf(login.UserID, sizeof(login.UserID), "%s", user.c_str());
        std::snprintf(login.Password, sizeof(login.Password), "%s", password.c_str());
        return api->ReqUserLogin(&login, requestId);
    }
    static int SendBuy(CQuarnWevoUserApi* api, const std::string& user, const std::string& ref, int requestId,
                       double price, const char* instrument = "10007001")
    {
        CZEBInputOrderField order;
        std::memset(&order, 0, sizeof(order));
        std::strcpy(order.BrokerID, "9999");
        std::snprintf(order.InvestorID, sizeof(order.InvestorID), "%s", user.c_str());
        std::snprintf(order.InstrumentID, sizeof(order.InstrumentID), "%s", instrument);
        std::snprintf(order.OrderRef, sizeof(order.OrderRef), "%s", ref.c_str());
        order.Direction = '0';
        order.OrderPriceType = '2';
        order.LimitPrice = price;
        order.VolumeTotalOriginal = 1;
        return api->ReqInputOrder(&order, requestId);
    }
    // Sends a query: again while the library holds it back (it sends at
    // most one query a second); true when it is taken.
    static bool SendQuery(const std::function<int()>& send)
    {
        int rc = -3;
        return kqtest::WaitUntil([&] { return (rc = send()) != -3; }) && rc == 0;
    }

    // Waits for the n-th connection, then authenticates (broker 9999) and
    // waits for the n-th answer; true when it carries no error.
    bool Authenticate(int n, int requestId)
    {
        if (!WaitFor("OnFrontConnected", n))
            return false;
        return SendAuthenticate(m_api, m_user, requestId) == 0 && WaitFor("OnRspAuthenticate", n) &&
               Calls("OnRspAuthenticate")[size_t(n) - 1].RspInfo.ErrorID == 0;
    }
    // Waits for the n-th connection, then logs in and waits for the answer.
    bool LogIn(int n, const char* password = "secret-1")
    {
        if (!WaitFor("OnFrontConnected", n))
            return false;
        return SendLogin(m_api, m_user, password, 1) == 0 && WaitFor("OnRspUserLogin", n);
    }
    // A buy at the ask: an order return, a trade return and the order's
    // final return.
    bool BuyAtTheAsk(int ref) { return BuyAtTheAsk(std::to_string(ref), 100 + ref); }
    bool BuyAtTheAsk(const std::string& ref, int requestId) { return Buy(ref, requestId, 0.1510); }
    // A buy of one of 10007001 (bid 0.1500, ask 0.1510) or of another
    // instrument; the order names no UserID.
    bool Buy(const std::string& ref, int requestId, double price, const char* instrument = "10007001")
    {
        return SendBuy(m_api, m_user, ref, requestId, price, instrument) == 0;
    }
    // Cancels the order of that OrderSysID.
    bool Cancel(const char* orderSysId, int requestId)
    {
        CZEBInputOrderActionField action;
        std::memset(&action, 0, sizeof(action));
        std::strcpy(action.BrokerID, "9999");
        std::snprintf(action.OrderSysID, sizeof(action.OrderSysID), "%s", orderSysId);
        action.ActionFlag = '0';
        return m_api->ReqInputOrderAction(&action, requestId) == 0;
    }
    // Cancels the latest order of that OrderRef of a front's session.
    bool CancelByRef(const char* orderRef, int frontId, int sessionId, int requestId)
    {
        CZEBInputOrderActionField action;
        std::memset(&action, 0, sizeof(action));
        std::strcpy(action.BrokerID, "9999");
        std::snprintf(action.OrderRef, sizeof(action.OrderRef), "%s", orderRef);
        action.FrontID = frontId;
        action.SessionID = sessionId;
        action.ActionFlag = '0';
        return m_api->ReqInputOrderAction(&action, requestId) == 0;
    }
    // Queries the instruments and waits for the last package of the
    // answer: every package the front published for this session before
    // the answer has arrived too (the front streams a connection's topics
    // in topic order, the query topic last).
    bool QueryInstruments(int requestId)
    {
        CZEBQryInstrumentField query;
        std::memset(&query, 0, sizeof(query));
        const size_t before = CountLast("OnRspQryInstrument");
        return SendQuery([&] { return m_api->ReqQryInstrument(&query, requestId); }) &&
               kqtest::WaitUntil([&] { return CountLast("OnRspQryInstrument") > before; });
    }
    int Count(const std::string& name) const
    {
        int n = 0;
        for (const TRecordedUserCall& call : m_spi.Calls())
            n += call.Name == name ? 1 : 0;
        return n;
    }
    size_t CountLast(const std::string& name) const
    {
        size_t n = 0;
        for (const TRecordedUserCall& call : Calls(name))
            n += call.bIsLast ? 1 : 0;
        return n;
    }
    bool WaitFor(const std::string& name, int count) const
    {
        return kqtest::WaitUntil([&] { return Count(name) >= count; });
    }
    std::vector<TRecordedUserCall> Calls() const { return m_spi.Calls(); }
    std::vector<TRecordedUserCall> Calls(const std::string& name) const
    {
        std::vector<TRecordedUserCall> calls;
        for (const TRecordedUserCall& call : m_spi.Calls())
            if (call.Name == name)
                calls.push_back(call);
        return calls;
    }
    // Waits for the last answer of a query.
    bool WaitUntilLast(const std::string& name) const
    {
        return kqtest::WaitUntil([&] {
            std::vector<TRecordedUserCall> calls = Calls(name);
            return !calls.empty() && calls.back().bIsLast;
        });
    }
    int Returns() const { return Count("OnRtnOrder") + Count("OnRtnTrade"); }
    bool WaitForReturns(int count) const
    {
        return kqtest::WaitUntil([&] { return Returns() >= count; });
    }
    // Every return as text that names it on its trading day: an order in
    // one of its states, or a trade.
    std::vector<std::string> ReturnKeys() const
    {
        std::vector<std::string> keys;
        for (const TRecordedUserCall& call : m_spi.Calls()) {
            if (call.Name == "OnRtnOrder") {
                CZEBOrderField o = call.FieldAs<CZEBOrderField>();
                keys.push_back(std::string(o.TradingDay) + " order " + o.OrderSysID + " " + o.OrderStatus);
            } else if (call.Name == "OnRtnTrade") {
                CZEBTradeField t = call.FieldAs<CZEBTradeField>();
                keys.push_back(std::string(t.TradingDay) + " trade " + t.TradeID);
            }
        }
        return keys;
    }
    CQuarnWevoUserApiImpl* Api() { return m_api; }

private:
    std::string m_user;
    CRecordingUserSpi m_spi;
    CQuarnWevoUserApiImpl* m_api;
};

#endif
