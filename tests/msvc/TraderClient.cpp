// A trading client built for the Microsoft C++ ABI (as by Visual C++) on the
// trader DLL, linked by name through kaviquarntraderapi_se.lib: connects,
// authenticates, logs in, queries the trading account, places one limit
// order and waits for its order and trade returns, logs out, releases.
//
//   trader_msvc --front tcp://127.0.0.1:PORT --broker ID --user NAME
//               [--instrument ID] [--flow-path PREFIX]
//
// The password comes from KAVIQUARN_PASSWORD. Exit status 0, after the line
// "done: the order was filled", when both returns of the filled order came.

#include "ApiDouble.h"
#include "CQuarnWevoTraderApi.h"
#include "ExampleWords.h"
#include "MsvcStandIn.h"

using kqmsvc::Say;
using kqmsvc::SetText;

// The DLL's special members, as an application's own derived class uses them.
template class kqmsvc::CApiDouble<zrn_kavi::CQuarnWevoTraderApi>;

namespace {

bool Ok(const CZEBRspInfoField* pRspInfo)
{
    if (pRspInfo != nullptr && pRspInfo->ErrorID != 0) {
        Say("    error %d: %s\n", pRspInfo->ErrorID, pRspInfo->ErrorMsg);
        return false;
    }
    return true;
}

// The client's callbacks, called on the library's thread: say what came
// and mark the steps.
class CClientSpi : public zrn_kavi::CQuarnWevoTraderSpi
{
public:
    void OnFrontConnected() override
    {
        Say("OnFrontConnected\n");
        m_connected.Set();
    }
    void OnFrontDisconnected(int nReason) override
    {
        Say("OnFrontDisconnected reason=0x%X (%s)\n", nReason, kqexample::DisconnectReasonText(nReason));
    }
    void OnRspAuthenticate(CZEBRspAuthenticateField*, CZEBRspInfoField* pRspInfo, int nRequestID, bool) override
    {
        Say("OnRspAuthenticate request=%d\n", nRequestID);
        m_failed = m_failed || !Ok(pRspInfo);
        m_authenticated.Set();
    }
    void OnRspUserLogin(CZEBRspUserLoginField* pField, CZEBRspInfoField* pRspInfo, int nRequestID, bool) override
    {
        Say("OnRspUserLogin request=%d trading-day=%s\n", nRequestID, pField != nullptr ? pField->TradingDay : "-");
        m_failed = m_failed || !Ok(pRspInfo);
        m_loggedIn.Set();
    }
    void OnRspUserLogout(CZEBUserLogoutField*, CZEBRspInfoField*, int nRequestID, bool) override
    {
        Say("OnRspUserLogout request=%d\n", nRequestID);
        m_loggedOut.Set();
    }
    void OnRspQryTradingAccount(CZEBTradingAccountField* pField, CZEBRspInfoField* pRspInfo, int nRequestID,
                                bool bIsLast) override
    {
        if (pField != nullptr)
            Say("OnRspQryTradingAccount request=%d account=%s available=%.2f last=%d\n", nRequestID, pField->AccountID,
                pField->Available, bIsLast);
        m_failed = m_failed || !Ok(pRspInfo);
        if (bIsLast)
            m_account.Set();
    }
    void OnRspInputOrder(CZEBInputOrderField*, CZEBRspInfoField* pRspInfo, int nRequestID, bool) override
    {
        Say("OnRspInputOrder request=%d\n", nRequestID);
        if (!Ok(pRspInfo))
            m_orderEnded.Set();
    }
    void OnErrRtnInputOrder(CZEBInputOrderField*, CZEBRspInfoField* pRspInfo) override
    {
        Say("OnErrRtnInputOrder\n");
        Ok(pRspInfo);
        m_orderEnded.Set();
    }
    void OnRtnOrder(CZEBOrderField* pField) override
    {
        Say("OnRtnOrder ref=%s sys=%s status=%c (%s) traded=%d\n", pField->OrderRef, pField->OrderSysID,
            pField->OrderStatus, kqexample::OrderStatusText(pField->OrderStatus), pField->VolumeTraded);
        if (pField->OrderStatus == '0')
            m_orderFilled = true;
        if (pField->OrderStatus == '0' || pField->OrderStatus == '5')
            m_orderEnded.Set();
    }
    void OnRtnTrade(CZEBTradeField* pField) override
    {
        Say("OnRtnTrade trade=%s sys=%s price=%g volume=%d\n", pField->TradeID, pField->OrderSysID, pField->Price,
            pField->Volume);
        m_traded.Set();
    }
    void OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool) override
    {
        Say("OnRspError request=%d\n", nRequestID);
        Ok(pRspInfo);
    }

    kqmsvc::CStep m_connected, m_authenticated, m_loggedIn, m_account, m_orderEnded, m_traded, m_loggedOut;
    bool m_failed = false;
    bool m_orderFilled = false;
};

// A request under the next request identifier: said before it is sent (its
// answers may come before the call returns), and its return code with the
// code's meaning when the call returns.
template <class TSend>
int Send(int& nRequestID, const char* pszRequest, TSend send)
{
    const int nID = ++nRequestID;
    Say("%s request=%d\n", pszRequest, nID);
    const int nResult = send(nID);
    Say("%s request=%d -> %d (%s)\n", pszRequest, nID, nResult, kqexample::RequestResultText(nResult));
    return nResult;
}

// The fields of the requests (each larger than a stack page is worth).
CZEBReqAuthenticateField g_auth;
CZEBReqUserLoginField g_login;
CZEBQryTradingAccountField g_account;
CZEBInputOrderField g_order;
CZEBUserLogoutField g_logout;

// The session, step by step; true when the order was filled and traded.
bool Trade(zrn_kavi::CQuarnWevoTraderApi* api, CClientSpi& spi, const char* broker, const char* user,
           const char* instrument)
{
    int requestId = 0;
    if (!spi.m_connected.Wait("connection"))
        return false;
    SetText(g_auth.BrokerID, broker);
    SetText(g_auth.UserID, user);
    SetText(g_auth.AppID, "kaviquarn_msvc_client");
    Send(requestId, "ReqAuthenticate", [api](int id) { return api->ReqAuthenticate(&g_auth, id); });
    if (!spi.m_authenticated.Wait("authentication") || spi.m_failed)
        return false;

    SetText(g_login.BrokerID, broker);
    SetText(g_login.UserID, user);
    SetText(g_login.Password, getenv("KAVIQUARN_PASSWORD"));
    Send(requestId, "ReqUserLogin", [api](int id) { return api->ReqUserLogin(&g_login, id); });
    memset(g_login.Password, 0, sizeof(g_login.Password));
    if (!spi.m_loggedIn.Wait("login") || spi.m_failed)
        return false;
    Say("trading day %s\n", api->GetTradingDay());

    // A query, again a second later while the query throttle refuses it.
    SetText(g_account.BrokerID, broker);
    SetText(g_account.InvestorID, user);
    auto query = [api](int id) { return api->ReqQryTradingAccount(&g_account, id); };
    int rc = Send(requestId, "ReqQryTradingAccount", query);
    for (int i = 0; i < 10 && kqexample::IsThrottled(rc); ++i) {
        Sleep(1000);
        rc = Send(requestId, "ReqQryTradingAccount", query);
    }
    if (rc != 0 || !spi.m_account.Wait("trading account") || spi.m_failed)
        return false;

    SetText(g_order.BrokerID, broker);
    SetText(g_order.InvestorID, user);
    SetText(g_order.UserID, user);
    SetText(g_order.InstrumentID, instrument);
    SetText(g_order.OrderRef, "1");
    g_order.OrderPriceType = '2'; // limit
    g_order.Direction = '0';      // buy
    g_order.CombOffsetFlag[0] = '0';
    g_order.CombHedgeFlag[0] = '1';
    g_order.LimitPrice = 0.1510; // the ask of the simulated front's data set
    g_order.VolumeTotalOriginal = 1;
    g_order.TimeCondition = '3';
    g_order.VolumeCondition = '1';
    g_order.MinVolume = 1;
    if (Send(requestId, "ReqInputOrder", [api](int id) { return api->ReqInputOrder(&g_order, id); }) != 0 ||
        !spi.m_orderEnded.Wait("order end") || !spi.m_orderFilled || !spi.m_traded.Wait("trade"))
        return false;

    SetText(g_logout.BrokerID, broker);
    SetText(g_logout.UserID, user);
    Send(requestId, "ReqUserLogout", [api](int id) { return api->ReqUserLogout(&g_logout, id); });
    spi.m_loggedOut.Wait("logout", 5);
    return true;
}

int Usage()
{
    Say("usage: trader_msvc --front URL --broker ID --user NAME [--instrument ID] [--flow-path PREFIX]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char *front = nullptr, *broker = nullptr, *user = nullptr, *instrument = "10007001", *flowPath = "";
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return Usage();
        if (strcmp(argv[i], "--front") == 0)
            front = argv[i + 1];
        else if (strcmp(argv[i], "--broker") == 0)
            broker = argv[i + 1];
        else if (strcmp(argv[i], "--user") == 0)
            user = argv[i + 1];
        else if (strcmp(argv[i], "--instrument") == 0)
            instrument = argv[i + 1];
        else if (strcmp(argv[i], "--flow-path") == 0)
            flowPath = argv[i + 1];
        else
            return Usage();
    }
    if (front == nullptr || broker == nullptr || user == nullptr)
        return Usage();

    Say("trader API %s\n", zrn_kavi::CQuarnWevoTraderApi::GetApiVersion());
    zrn_kavi::CQuarnWevoTraderApi* api = zrn_kavi::CQuarnWevoTraderApi::CreateWevoTraderApi(flowPath);
    if (api == nullptr) {
        Say("cannot make the API object\n");
        return 1;
    }
    CClientSpi spi;
    api->RegisterSpi(&spi);
    static char address[256];
    SetText(address, front);
    api->RegisterFront(address);
    api->SubscribePrivateTopic(2);
    api->SubscribePublicTopic(2);
    api->Init();
    bool filled = Trade(api, spi, broker, user, instrument);
    api->Release();
    Say("%s\n", filled ? "done: the order was filled" : "failed");
    return filled ? 0 : 1;
}
