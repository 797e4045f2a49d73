// An example trading application on the trader library: connects to a
// front, authenticates, logs in, subscribes the private topic, queries an
// instrument and the trading account, places one limit order at the ask,
// prints every callback as it arrives (the order and its trade among them),
// queries the account again, logs out and ends. Each request is printed
// before it is sent and again with its return code when the call returns,
// so its answers (which may come before the call returns) follow it; every
// code printed has its words beside it (ExampleWords.h).
//
//   trader_example --front tcp://127.0.0.1:PORT --broker ID --user NAME
//                  [--instrument ID] [--app-id ID] [--flow-path PREFIX]
//
// The password comes from the environment variable KAVIQUARN_PASSWORD and
// the authentication code from KAVIQUARN_AUTH_CODE (empty when unset); the
// program never prints either. Exit status 0 when the order was filled.

#include "CQuarnWevoTraderApi.h"
#include "ExampleWords.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// Zero-fills the whole fixed-size field, then copies at most N-1 bytes of text, so the field
// always ends in a terminator; a longer text is cut, e.g. a 20-character name in a char[16] keeps
// its first 15 characters.
template <size_t N>
void SetText(char (&member)[N], const std::string& text)
{
    std::memset(member, 0, N);
    std::memcpy(member, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// Reads a field that may lack a terminator: strnlen stops at N, so a completely full field gives N
// characters instead of reading past the array.
template <size_t N>
std::string Text(const char (&member)[N])
{
    return std::string(member, strnlen(member, N));
}

// Prints only a real error: a null info or ErrorID 0 prints nothing, the same cases Ok below
// treats as success.
void PrintInfo(const CZEBRspInfoField* pRspInfo)
{
    if (pRspInfo != nullptr && pRspInfo->ErrorID != 0)
        std::printf("    error %d: %s\n", pRspInfo->ErrorID, Text(pRspInfo->ErrorMsg).c_str());
}

// The application's callbacks: print what arrives and note the steps.
class CExampleSpi : public zrn_kavi::CQuarnWevoTraderSpi
{
public:
    void OnFrontConnected() override
    {
        std::printf("OnFrontConnected\n");
        Signal(m_bConnected);
    }
    void OnFrontDisconnected(int nReason) override
    {
        std::printf("OnFrontDisconnected reason=0x%X (%s); the library reconnects by itself\n", nReason,
                    kqexample::DisconnectReasonText(nReason));
    }
    // AppType 0 prints as '-' so no NUL character goes to the output, while AppTypeText still
    // gives its words for it; an error in pRspInfo marks the whole run failed through Signal, so
    // the authentication Wait and every Wait after it return false.
    void OnRspAuthenticate(CZEBRspAuthenticateField* pField, CZEBRspInfoField* pRspInfo, int nRequestID,
                           bool bIsLast) override
    {
        if (pField != nullptr)
            std::printf("OnRspAuthenticate request=%d (%s) app-type=%c (%s)\n", nRequestID,
                        kqexample::LastText(bIsLast), pField->AppType != 0 ? pField->AppType : '-',
                        kqexample::AppTypeText(pField->AppType));
        else
            std::printf("OnRspAuthenticate request=%d (%s)\n", nRequestID, kqexample::LastText(bIsLast));
        PrintInfo(pRspInfo);
        Signal(m_bAuthenticated, Ok(pRspInfo));
    }
    // Front and session are printed together with the trading day; a refused login marks the run
    // failed like a refused authentication.
    void OnRspUserLogin(CZEBRspUserLoginField* pField, CZEBRspInfoField* pRspInfo, int nRequestID,
                        bool bIsLast) override
    {
        if (pField != nullptr)
            std::printf("OnRspUserLogin request=%d (%s) trading-day=%s front=%d session=%d (the numbers this "
                        "session's orders carry beside their OrderRef)\n",
                        nRequestID, kqexample::LastText(bIsLast), Text(pField->TradingDay).c_str(), pField->FrontID,
                        pField->SessionID);
        else
            std::printf("OnRspUserLogin request=%d (%s)\n", nRequestID, kqexample::LastText(bIsLast));
        PrintInfo(pRspInfo);
        Signal(m_bLoggedIn, Ok(pRspInfo));
    }
    // The logout step ends on any answer, error or not: the program only waits for it before
    // releasing the object.
    void OnRspUserLogout(CZEBUserLogoutField*, CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override
    {
        std::printf("OnRspUserLogout request=%d (%s)\n", nRequestID, kqexample::LastText(bIsLast));
        PrintInfo(pRspInfo);
        Signal(m_bLoggedOut);
    }
    void OnRspQryInstrument(CZEBInstrumentField* pField, CZEBRspInfoField* pRspInfo, int nRequestID,
                            bool bIsLast) override
    {
        if (pField != nullptr)
            std::printf("OnRspQryInstrument request=%d (%s) %s \"%s\" exchange=%s tick=%g multiple=%d strike=%g\n",
                        nRequestID, kqexample::LastText(bIsLast), Text(pField->InstrumentID).c_str(),
                        Text(pField->InstrumentName).c_str(), Text(pField->ExchangeID).c_str(), pField->PriceTick,
                        pField->VolumeMultiple, pField->StrikePrice);
        else
            std::printf("OnRspQryInstrument request=%d (%s) no instrument\n", nRequestID, kqexample::LastText(bIsLast));
        PrintInfo(pRspInfo);
        // Only the last answer wakes the main thread, and the step counts as failed when that last
        // answer carries no instrument, e.g. when the front knows no such ID; this stops the run
        // before any order is placed.
        if (bIsLast)
            Signal(m_bInstrument, pField != nullptr);
    }
    void OnRspQryTradingAccount(CZEBTradingAccountField* pField, CZEBRspInfoField* pRspInfo, int nRequestID,
                                bool bIsLast) override
    {
        if (pField != nullptr)
            std::printf("OnRspQryTradingAccount request=%d (%s) account=%s balance=%.2f available=%.2f\n", nRequestID,
                        kqexample::LastText(bIsLast), Text(pField->AccountID).c_str(), pField->Balance,
                        pField->Available);
        else
            std::printf("OnRspQryTradingAccount request=%d (%s) no account\n", nRequestID,
                        kqexample::LastText(bIsLast));
        PrintInfo(pRspInfo);
        // An account query ends its step on the last answer even with an error or no account; the
        // error is only printed.
        if (bIsLast)
            Signal(m_bAccount);
    }
    void OnRspInputOrder(CZEBInputOrderField* pField, CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override
    {
        std::printf("OnRspInputOrder request=%d (%s) ref=%s\n", nRequestID, kqexample::LastText(bIsLast),
                    pField != nullptr ? Text(pField->OrderRef).c_str() : "-");
        PrintInfo(pRspInfo);
        // A refused order ends the order step as not filled; an accepted one leaves the step open
        // until an order return decides it.
        if (!Ok(pRspInfo))
            Signal(m_bFinished, false);
    }
    void OnErrRtnInputOrder(CZEBInputOrderField* pField, CZEBRspInfoField* pRspInfo) override
    {
        std::printf("OnErrRtnInputOrder ref=%s\n", pField != nullptr ? Text(pField->OrderRef).c_str() : "-");
        PrintInfo(pRspInfo);
        // Rejected after acceptance: likewise ends the order step as not filled.
        Signal(m_bFinished, false);
    }
    void OnRtnOrder(CZEBOrderField* pField) override
    {
        std::printf("OnRtnOrder ref=%s sys=%s %s direction=%c (%s) status=%c (%s) traded=%d left=%d \"%s\"\n",
                    Text(pField->OrderRef).c_str(), Text(pField->OrderSysID).c_str(),
                    Text(pField->InstrumentID).c_str(), pField->Direction, kqexample::DirectionText(pField->Direction),
                    pField->OrderStatus, kqexample::OrderStatusText(pField->OrderStatus), pField->VolumeTraded,
                    pField->VolumeTotal, Text(pField->StatusMsg).c_str());
        // Status '0' (all traded) ends the order step as filled and '5' (cancelled) as not filled;
        // any other status, such as '3' (queued), leaves the main thread waiting until its
        // time-out.
        if (pField->OrderStatus == '0')
            Signal(m_bFinished, true);
        else if (pField->OrderStatus == '5')
            Signal(m_bFinished, false);
    }
    void OnRtnTrade(CZEBTradeField* pField) override
    {
        std::printf("OnRtnTrade trade=%s sys=%s %s direction=%c (%s) price=%g volume=%d\n",
                    Text(pField->TradeID).c_str(), Text(pField->OrderSysID).c_str(), Text(pField->InstrumentID).c_str(),
                    pField->Direction, kqexample::DirectionText(pField->Direction), pField->Price, pField->Volume);
    }
    // Only printed: no step is ended here, so a request answered this way ends its wait only by
    // time-out.
    void OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override
    {
        std::printf("OnRspError request=%d (%s)\n", nRequestID, kqexample::LastText(bIsLast));
        PrintInfo(pRspInfo);
    }

    // Waits until the step is done; false on time-out or when it failed.
    bool Wait(bool& step, const char* what, int seconds = 10)
    {
        // The predicate form rechecks the flag under the lock, so a step signalled before Wait
        // began is seen at once.
        std::unique_lock<std::mutex> lock(m_mutex);
        bool done = m_cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return step; });
        if (!done)
            std::printf("no %s within %d s\n", what, seconds);
        // m_bFailed is never cleared, so once a step has failed every later Wait returns false as
        // well; an order that ends unfilled does not set it, so the run still queries the account
        // and logs out.
        return done && !m_bFailed;
    }

    // Step flags: set by the callbacks through Signal, waited for by the main thread through Wait;
    // m_bFilled holds the order's outcome and is written only together with m_bFinished.
    bool m_bConnected = false;
    bool m_bAuthenticated = false;
    bool m_bLoggedIn = false;
    bool m_bInstrument = false;
    bool m_bAccount = false;
    bool m_bFinished = false;
    bool m_bLoggedOut = false;
    bool m_bFilled = false;

    // Clears a step so the same step can be waited for again, as the second account query needs;
    // under the mutex because the callbacks set the flags on the library's thread.
    void Reset(bool& step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        step = false;
    }

private:
    static bool Ok(const CZEBRspInfoField* pRspInfo) { return pRspInfo == nullptr || pRspInfo->ErrorID == 0; }
    // Flushes first so the callback's line is out before the main thread prints its next request;
    // the order step puts its outcome in m_bFilled instead of failing the run.
    void Signal(bool& step, bool ok = true)
    {
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (&step == &m_bFinished)
            m_bFilled = ok;
        else if (!ok)
            m_bFailed = true;
        step = true;
        m_cond.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bFailed = false;
};

// Sends a request under the next request identifier: prints it, with what it
// asks, before it is sent (its answers may come before the call returns), and
// its return code with the code's meaning when the call returns; pszThen is
// added to a throttled code's words.
template <class F>
int Send(int& nRequestID, const char* pszRequest, const std::string& what, F send, const char* pszThen = "")
{
    // Pre-increment: the first request gets id 1 and every attempt, each retry included, gets a
    // fresh id.
    const int nID = ++nRequestID;
    std::printf("%s request=%d %s\n", pszRequest, nID, what.c_str());
    // Printed and flushed before the call, since answers printed by the callbacks may arrive
    // before the call returns.
    std::fflush(stdout);
    const int nResult = send(nID);
    std::printf("%s request=%d -> %d (%s%s)\n", pszRequest, nID, nResult, kqexample::RequestResultText(nResult),
                kqexample::IsThrottled(nResult) ? pszThen : "");
    std::fflush(stdout);
    return nResult;
}

// Sends a query, again after a second while the query throttle refuses it
// (at most ten times), printing every attempt.
template <class F>
int SendQuery(int& nRequestID, const char* pszRequest, const std::string& what, F send)
{
    // At most eleven attempts: the first, then up to ten more, one second apart, while the code is
    // a throttle code; e.g. -3 three times then 0 gives four sends with four ids.
    const char* pszRetry = "; sent again in 1 s";
    int rc = Send(nRequestID, pszRequest, what, send, pszRetry);
    for (int i = 0; i < 10 && kqexample::IsThrottled(rc); ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The tenth retry gets no "sent again" note, because no attempt follows it.
        rc = Send(nRequestID, pszRequest, what, send, i + 1 < 10 ? pszRetry : "");
    }
    // Callers ignore this code: a query never sent shows up as a time-out of the step's Wait.
    return rc;
}

int Usage()
{
    std::fprintf(stderr, "usage: trader_example --front URL --broker ID --user NAME [--instrument ID] "
                         "[--app-id ID] [--flow-path PREFIX]\n"
                         "(password in KAVIQUARN_PASSWORD, authentication code in KAVIQUARN_AUTH_CODE)\n");
    return 2;
}
} // namespace

int main(int argc, char* argv[])
{
    std::string front, broker, user, instrument = "10007001", appId = "kaviquarn_example", flowPath;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option takes a value, so an option given last without one ends with the usage
        // text, as does any unknown option.
        if (i + 1 >= argc)
            return Usage();
        if (a == "--front")
            front = argv[++i];
        else if (a == "--broker")
            broker = argv[++i];
        else if (a == "--user")
            user = argv[++i];
        else if (a == "--instrument")
            instrument = argv[++i];
        else if (a == "--app-id")
            appId = argv[++i];
        else if (a == "--flow-path")
            flowPath = argv[++i];
        else
            return Usage();
    }
    // Front, broker and user have no defaults; instrument, app id and flow path do.
    if (front.empty() || broker.empty() || user.empty())
        return Usage();
    // Null when unset; both are turned into empty text where used and never printed.
    const char* password = std::getenv("KAVIQUARN_PASSWORD");
    const char* authCode = std::getenv("KAVIQUARN_AUTH_CODE");

    std::printf("trader API %s\n", zrn_kavi::CQuarnWevoTraderApi::GetApiVersion());
    zrn_kavi::CQuarnWevoTraderApi* api = zrn_kavi::CQuarnWevoTraderApi::CreateWevoTraderApi(flowPath.c_str());
    if (api == nullptr) {
        std::printf("cannot make the API object\n");
        return 1;
    }
    CExampleSpi spi;
    api->RegisterSpi(&spi);
    // RegisterFront is given a writable, NUL-terminated copy of the address rather than the
    // string's own buffer.
    std::vector<char> address(front.begin(), front.end());
    address.push_back('\0');
    api->RegisterFront(address.data());
    api->SubscribePrivateTopic(2); // from now on
    api->SubscribePublicTopic(2);
    api->Init();

    // Shared by every request and retry, so ids run 1, 2, 3... over the run.
    int requestId = 0;
    bool filled = false;
    // Runs once; each failed step breaks straight to Release, so the API object is released on
    // every path.
    do {
        if (!spi.Wait(spi.m_bConnected, "connection"))
            break;
        CZEBReqAuthenticateField auth;
        std::memset(&auth, 0, sizeof(auth));
        SetText(auth.BrokerID, broker);
        SetText(auth.UserID, user);
        SetText(auth.AppID, appId);
        SetText(auth.AuthCode, authCode != nullptr ? authCode : "");
        Send(requestId, "ReqAuthenticate", "broker=" + broker + " user=" + user + " app-id=" + appId,
             [&](int id) { return api->ReqAuthenticate(&auth, id); });
        if (!spi.Wait(spi.m_bAuthenticated, "authentication"))
            break;

        CZEBReqUserLoginField login;
        std::memset(&login, 0, sizeof(login));
        SetText(login.BrokerID, broker);
        SetText(login.UserID, user);
        SetText(login.Password, password != nullptr ? password : "");
        SetText(login.UserProductInfo, "example");
        Send(requestId, "ReqUserLogin", "broker=" + broker + " user=" + user,
             [&](int id) { return api->ReqUserLogin(&login, id); });
        // The password is cleared from the local request once the call has returned, so it is not
        // kept for the rest of the run.
        std::memset(login.Password, 0, sizeof(login.Password));
        if (!spi.Wait(spi.m_bLoggedIn, "login"))
            break;
        // Read only after the login has been answered.
        std::printf("trading day %s\n", api->GetTradingDay());

        CZEBQryInstrumentField qi;
        std::memset(&qi, 0, sizeof(qi));
        SetText(qi.InstrumentID, instrument);
        SendQuery(requestId, "ReqQryInstrument", "instrument=" + instrument,
                  [&](int id) { return api->ReqQryInstrument(&qi, id); });
        // False also when the instrument was not found (see OnRspQryInstrument), which stops the
        // run here.
        if (!spi.Wait(spi.m_bInstrument, "instrument"))
            break;

        CZEBQryTradingAccountField qa;
        std::memset(&qa, 0, sizeof(qa));
        SetText(qa.BrokerID, broker);
        SetText(qa.InvestorID, user);
        SendQuery(requestId, "ReqQryTradingAccount", "broker=" + broker + " investor=" + user,
                  [&](int id) { return api->ReqQryTradingAccount(&qa, id); });
        if (!spi.Wait(spi.m_bAccount, "trading account"))
            break;

        CZEBInputOrderField order;
        std::memset(&order, 0, sizeof(order));
        SetText(order.BrokerID, broker);
        SetText(order.InvestorID, user);
        SetText(order.UserID, user);
        SetText(order.InstrumentID, instrument);
        SetText(order.OrderRef, "1");
        order.OrderPriceType = '2'; // limit
        order.Direction = '0';      // buy
        order.CombOffsetFlag[0] = '0';
        order.CombHedgeFlag[0] = '1';
        order.LimitPrice = 0.1510; // the ask of the simulated front's data set
        order.VolumeTotalOriginal = 1;
        order.TimeCondition = '3';
        order.VolumeCondition = '1';
        order.MinVolume = 1;
        // snprintf cuts a long instrument ID rather than writing past the 160 bytes.
        char what[160];
        std::snprintf(what, sizeof(what), "ref=%s instrument=%s direction=%c (%s) limit-price=%g volume=%d",
                      Text(order.OrderRef).c_str(), instrument.c_str(), order.Direction,
                      kqexample::DirectionText(order.Direction), order.LimitPrice, order.VolumeTotalOriginal);
        Send(requestId, "ReqInputOrder", what, [&](int id) { return api->ReqInputOrder(&order, id); });
        // True also for a rejected or cancelled order, which ends the step without failing the
        // run; whether it filled is read from m_bFilled.
        if (!spi.Wait(spi.m_bFinished, "order end"))
            break;
        filled = spi.m_bFilled;

        // Without this reset the flag would still be true from the first query and the wait below
        // would return before the new answers.
        spi.Reset(spi.m_bAccount);
        SendQuery(requestId, "ReqQryTradingAccount", "broker=" + broker + " investor=" + user,
                  [&](int id) { return api->ReqQryTradingAccount(&qa, id); });
        // The result is ignored: neither this query nor the logout changes the exit status.
        spi.Wait(spi.m_bAccount, "trading account");

        CZEBUserLogoutField logout;
        std::memset(&logout, 0, sizeof(logout));
        SetText(logout.BrokerID, broker);
        SetText(logout.UserID, user);
        Send(requestId, "ReqUserLogout", "broker=" + broker + " user=" + user,
             [&](int id) { return api->ReqUserLogout(&logout, id); });
        // Shorter wait: the run is ending whatever the answer.
        spi.Wait(spi.m_bLoggedOut, "logout", 5);
    } while (false);

    // spi is destroyed only after this, at the end of main, so it outlives the API object that
    // calls it.
    api->Release();
    std::printf("%s\n", filled ? "done: the order was filled" : "failed");
    // The exit status depends only on the fill, not on the later account query or logout.
    return filled ? 0 : 1;
}
