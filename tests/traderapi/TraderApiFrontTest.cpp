// The trader facade over a real user API object against the simulated
// front on loopback: the system information reaches the front before the
// login in states '1' and '2', a refused login returns the state to '4',
// an order is answered and filled, queries come back from the front's data
// set, and Release from inside a callback is a fatal design error.

#include "traderapi/CRecordingTraderSpi.h"
#include "traderapi/CWevoTraderApiImpl.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/terminal/SystemInfo.h"
#include "userapi_se/crypto/KeyCrypto.h"
#include "userapi_se/terminal/SystemInfoKeys.h"
#include "userapi_se/UserMessageTids.h"

#include "support/UnderWine.h"
#include "support/CSocksServerProcess.h"
#include "support/CSocksWaitForTest.h"
#include "support/CSilentProxies.h"
#include "support/CTempDir.h"
#include "support/DeathText.h"
#include "support/SecretRuns.h"
#include "support/StackResidue.h"
#include "support/StreamText.h"
#include "support/UnnamedTempFile.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::string Text(const char* chars, size_t size)
{
    return std::string(chars, strnlen(chars, size));
}

// What the application saw, as text for the checks; empty for a callback
// the checks do not look at.
std::string Describe(const TRecordedFacadeCall& call)
{
    const std::string err = std::to_string(call.RspInfo.ErrorID);
    const bool hasField = !call.Field.empty();
    if (call.Name == "OnFrontConnected")
        return "connected";
    if (call.Name == "OnRspAuthenticate")
        return std::string("auth ") + (hasField ? call.FieldAs<CZEBRspAuthenticateField>().AppType : '-') + " " + err;
    if (call.Name == "OnRspUserLogin")
        return "login " + err;
    if (call.Name == "OnRspInputOrder")
        return "rsp order " + std::to_string(call.nValue) + " " + err;
    if (call.Name == "OnRtnOrder")
        return std::string("order ") + call.FieldAs<CZEBOrderField>().OrderStatus;
    if (call.Name == "OnRspInputOrderAction")
        return "rsp action " + std::to_string(call.nValue) + " " + err;
    if (call.Name == "OnErrRtnInputOrder")
        return "err order " + err;
    if (call.Name == "OnRtnTrade")
        return "trade " + std::to_string(call.FieldAs<CZEBTradeField>().Volume);
    if (call.Name == "OnRspQryInstrument") {
        CZEBInstrumentField f = call.FieldAs<CZEBInstrumentField>();
        return "instrument " + (hasField ? Text(f.InstrumentID, sizeof(f.InstrumentID)) : "-") +
               (call.bIsLast ? " last" : "");
    }
    return "";
}

// The generated recording callback object, with a hook run when the
// authentication answer arrives (before it is recorded).
class CFrontSpi : public CRecordingTraderSpi
{
public:
    std::function<void()> onAuthenticated;
    // Run when the front is connected, before the call is recorded.
    std::function<void()> onConnected;

    void OnRspAuthenticate(CZEBRspAuthenticateField* p, CZEBRspInfoField* info, int id, bool last) override
    {
        if (onAuthenticated)
            onAuthenticated();
        CRecordingTraderSpi::OnRspAuthenticate(p, info, id, last);
    }
    void OnFrontConnected() override
    {
        if (onConnected)
            onConnected();
        CRecordingTraderSpi::OnFrontConnected();
    }

    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        for (const TRecordedFacadeCall& call : Calls()) {
            std::string text = Describe(call);
            if (!text.empty())
                events.push_back(text);
        }
        return events;
    }
    bool Has(const std::string& e) const { return Count(e) > 0; }
    int Count(const std::string& e) const
    {
        int n = 0;
        for (const std::string& x : Events())
            n += x == e ? 1 : 0;
        return n;
    }
    bool WaitFor(const std::string& e, int n = 1) const
    {
        return kqtest::WaitUntil([&] { return Count(e) >= n; });
    }
};

struct TSession
{
    CSimTradingFront front;
    CFrontSpi spi;
    CWevoTraderApiImpl* api = nullptr;
    CTempDir dir;
    std::string flowDir = dir.Prefix();

    // history: as TSimFrontOptions::history (the records a test reads).
    explicit TSession(char appType, FILE* log = nullptr, uint32_t history = 0)
        : front(
              [appType, history] {
                  TSimFrontOptions o;
                  o.users["trader01"] = "secret-1";
                  o.appType = appType;
                  o.history = history;
                  o.strict = false; // some sessions log in without authenticating
                  return o;
              }(),
              log)
    {
    }
    ~TSession()
    {
        if (api != nullptr)
            api->Release();
        front.Stop();
        RemoveFlowFiles();
    }
    // The files may go while the API object keeps them open (on Linux;
    // Windows keeps an open file).
    void RemoveFlowFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(flowDir, ignored);
    }
    // With the private topic subscribed before Init (resume type 2), or not.
    bool Connect(bool subscribePrivate = true)
    {
        if (!front.Start())
            return false;
        api = CWevoTraderApiImpl::Create(flowDir.c_str(), &CreateWevoUserApi);
        if (api == nullptr)
            return false;
        api->RegisterSpi(&spi);
        std::string address = front.GetAddress();
        api->RegisterFront(&address[0]);
        if (subscribePrivate)
            api->SubscribePrivateTopic(2);
        api->Init();
        return spi.WaitFor("connected");
    }
    // A buy of 3 at a price that fills it at once: answered, then its order
    // and trade returns on the private topic.
    int BuyFilledAtOnce(const char* orderRef, int requestId)
    {
        CZEBInputOrderField order;
        memset(&order, 0, sizeof(order));
        strcpy(order.BrokerID, "9999");
        strcpy(order.InvestorID, "trader01");
        strcpy(order.InstrumentID, "10007001");
        strcpy(order.OrderRef, orderRef);
        order.Direction = '0';
        order.OrderPriceType = '2';
        order.LimitPrice = 0.2;
        order.VolumeTotalOriginal = 3;
        return api->ReqInputOrder(&order, requestId);
    }
    // The topics the front's logins named, one list per login.
    std::vector<std::vector<std::pair<int16_t, int32_t>>> LoginEntries()
    {
        std::vector<std::vector<std::pair<int16_t, int32_t>>> entries;
        for (const TTradingFrontLogin& login : front.GetTradingFront()->GetLogins())
            entries.push_back(login.entries);
        return entries;
    }
    void Authenticate()
    {
        CZEBReqAuthenticateField auth;
        memset(&auth, 0, sizeof(auth));
        strcpy(auth.BrokerID, "9999");
        strcpy(auth.UserID, "trader01");
        strcpy(auth.AppID, "facade_test");
        ASSERT_EQ(api->ReqAuthenticate(&auth, 1), 0);
    }
    int Login(const char* password)
    {
        CZEBReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "trader01");
        strcpy(login.Password, password);
        return api->ReqUserLogin(&login, 2);
    }
    std::vector<uint32_t> RequestTids()
    {
        std::vector<uint32_t> tids;
        for (const TTestFrontRequest& r : front.GetTradingFront()->GetFront()->GetRequests())
            tids.push_back(r.package.tid);
        return tids;
    }
};

size_t IndexOf(const std::vector<uint32_t>& v, uint32_t tid)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == tid)
            return i;
    return v.size();
}

// Runs each call on a thread of its own, all let go at the same moment.
void RunAtOnce(const std::vector<std::function<void()>>& calls)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const std::function<void()>& call : calls)
        threads.emplace_back([&, call] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            call();
        });
    kqtest::WaitUntil([&] { return ready.load() == static_cast<int>(calls.size()); });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
}

// A record as an outside collector makes it: this terminal's collection
// with its first block encrypted under the record key, for userId. A
// nonzero tweak changes one byte behind the first block, so that the two
// records' blocks differ.
CZEBUserSystemInfoField OutsideRecord(const char* userId, unsigned char tweak)
{
    CZEBUserSystemInfoField record;
    memset(&record, 0, sizeof(record));
    strcpy(record.BrokerID, "9999");
    strcpy(record.UserID, userId);
    CollectSystemInfo(record.ClientSystemInfo, &record.ClientSystemInfoLen);
    record.ClientSystemInfo[100] = static_cast<char>(record.ClientSystemInfo[100] ^ tweak);
    unsigned char key[16];
    GatherBlockKey(key);
    unsigned char* block = reinterpret_cast<unsigned char*>(record.ClientSystemInfo);
    EXPECT_EQ(Aes128EcbBlock(key, block, block, true), 0);
    return record;
}
} // namespace

TEST(TraderApiFrontTest, StateOneSubmitsThisTerminalsInformationBeforeTheLoginThenAnOrderIsFilled)
{
    TSession s('1');
    ASSERT_TRUE(s.Connect());
    s.Authenticate();
    ASSERT_TRUE(s.spi.WaitFor("auth 1 0"));
    EXPECT_EQ(s.api->GetAppType(), '1');
    ASSERT_EQ(s.Login("secret-1"), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 0"));

    std::vector<TTradingFrontSystemInfo> infos = s.front.GetTradingFront()->GetSystemInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].brokerId, "9999");
    EXPECT_EQ(infos[0].userId, "trader01");
    EXPECT_EQ(infos[0].requestId, 1000u);
    EXPECT_EQ(infos[0].length, 264);
    std::vector<uint32_t> tids = s.RequestTids();
    EXPECT_LT(IndexOf(tids, TID_SubmitUserSystemInfo), IndexOf(tids, TID_ReqUserLogin));

    ASSERT_EQ(s.BuyFilledAtOnce("7", 5), 0);
    ASSERT_TRUE(s.spi.WaitFor("order 0"));
    std::vector<std::string> events = s.spi.Events();
    std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"rsp order 5 0", "order 3", "trade 3", "order 0"}));

    CZEBQryInstrumentField query;
    memset(&query, 0, sizeof(query));
    ASSERT_EQ(s.api->ReqQryInstrument(&query, 6), 0);
    ASSERT_TRUE(s.spi.WaitFor("instrument 510050 last"));
    EXPECT_TRUE(s.spi.Has("instrument 10007001"));
}

// The private topic subscribed once the front is connected, after Init:
// the login that follows names it (resume type 2: from the next return),
// and the order's returns come in that session.
TEST(TraderApiFrontTest, APrivateTopicSubscribedInOnFrontConnectedBringsTheOrdersReturnsAfterTheLogin)
{
    TSession s('4');
    s.spi.onConnected = [&s] { s.api->SubscribePrivateTopic(2); };
    ASSERT_TRUE(s.Connect(false));
    ASSERT_EQ(s.Login("secret-1"), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 0"));
    using TEntries = std::vector<std::pair<int16_t, int32_t>>;
    ASSERT_EQ(s.LoginEntries().size(), 1u);
    EXPECT_EQ(s.LoginEntries()[0], (TEntries{{1, 0}, {2, -1}, {4, 0}}));

    ASSERT_EQ(s.BuyFilledAtOnce("7", 5), 0);
    ASSERT_TRUE(s.spi.WaitFor("order 0"));
    std::vector<std::string> events = s.spi.Events();
    std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"rsp order 5 0", "order 3", "trade 3", "order 0"}));
}

// The private topic subscribed after the login: that session does not
// follow it, so the order's returns do not come there; the next session's
// login names it (resume type 1, from the local count 0) and each return
// comes once.
TEST(TraderApiFrontTest, APrivateTopicSubscribedAfterTheLoginBringsTheReturnsOnceFromTheNextSession)
{
    TSession s('4');
    ASSERT_TRUE(s.Connect(false));
    ASSERT_EQ(s.Login("secret-1"), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 0"));
    s.api->SubscribePrivateTopic(1);
    ASSERT_EQ(s.BuyFilledAtOnce("7", 5), 0);
    ASSERT_TRUE(s.spi.WaitFor("rsp order 5 0"));
    // A query answered after the fill: the returns, had they been sent,
    // would have come before its answer.
    CZEBQryInstrumentField query;
    memset(&query, 0, sizeof(query));
    ASSERT_EQ(s.api->ReqQryInstrument(&query, 6), 0);
    ASSERT_TRUE(s.spi.WaitFor("instrument 510050 last"));
    EXPECT_EQ(s.spi.Count("order 3") + s.spi.Count("trade 3") + s.spi.Count("order 0"), 0);

    s.front.GetTradingFront()->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(s.spi.WaitFor("connected", 2));
    ASSERT_EQ(s.Login("secret-1"), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 0", 2));
    using TEntries = std::vector<std::pair<int16_t, int32_t>>;
    ASSERT_EQ(s.LoginEntries().size(), 2u);
    EXPECT_EQ(s.LoginEntries()[0], (TEntries{{1, 0}, {4, 0}}));
    EXPECT_EQ(s.LoginEntries()[1][1], (std::pair<int16_t, int32_t>{2, 0}));
    ASSERT_TRUE(s.spi.WaitFor("order 0"));
    // A second query's answer: anything repeated would have come before it.
    ASSERT_EQ(s.api->ReqQryInstrument(&query, 8), 0);
    ASSERT_TRUE(s.spi.WaitFor("instrument 510050 last", 2));
    EXPECT_EQ(s.spi.Count("order 3"), 1);
    EXPECT_EQ(s.spi.Count("trade 3"), 1);
    EXPECT_EQ(s.spi.Count("order 0"), 1);
}

TEST(TraderApiFrontTest, StateTwoSubmitsTheRecordRegisteredInsideTheAuthenticationCallback)
{
    TSession s('2');
    ASSERT_TRUE(s.Connect());
    // A record the application collected elsewhere: its first block encrypted
    // under the record key (the block of this terminal's collection, whose
    // header is plain, encrypted here for the test).
    std::atomic<int> registered{1};
    s.spi.onAuthenticated = [&] {
        CZEBUserSystemInfoField record = OutsideRecord("other", 0);
        registered = s.api->RegisterUserSystemInfo(&record);
    };
    s.Authenticate();
    ASSERT_TRUE(s.spi.WaitFor("auth 2 0"));
    ASSERT_EQ(registered.load(), 0);
    ASSERT_EQ(s.Login("secret-1"), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 0"));
    std::vector<TTradingFrontSystemInfo> infos = s.front.GetTradingFront()->GetSystemInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].userId, "trader01"); // the login's identity
    EXPECT_EQ(infos[0].length, 264);
    EXPECT_FALSE(infos[0].text.empty()); // the front reads the block
    std::vector<uint32_t> tids = s.RequestTids();
    EXPECT_LT(IndexOf(tids, TID_SubmitUserSystemInfo), IndexOf(tids, TID_ReqUserLogin));
}

TEST(TraderApiFrontTest, ARefusedLoginReturnsTheStateToFourAndNothingIsSubmittedWithoutAuthentication)
{
    TSession s('3');
    ASSERT_TRUE(s.Connect());
    s.Authenticate();
    ASSERT_TRUE(s.spi.WaitFor("auth 3 0"));
    EXPECT_EQ(s.api->GetAppType(), '3');
    ASSERT_EQ(s.Login("wrong"), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 3"));
    EXPECT_EQ(s.api->GetAppType(), '4');
    EXPECT_TRUE(s.front.GetTradingFront()->GetSystemInfos().empty());
}

// A password longer than the 16 bytes that protection encrypts: once the
// facade's ReqUserLogin has returned, nothing of its clear bytes is left on
// the caller's stack, in either application type that submits first.
TEST(TraderApiFrontTest, ALoginLeavesNoPasswordOnTheCallersStack)
{
    for (char appType : {'1', '4'}) {
        SCOPED_TRACE(appType);
        TSession s(appType);
        ASSERT_TRUE(s.Connect());
        if (appType == '1') {
            s.Authenticate();
            ASSERT_TRUE(s.spi.WaitFor("auth 1 0"));
        }
        CZEBReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "trader01");
        const std::string password = "secret-1-protected16-clear-29";
        strcpy(login.Password, password.c_str());
        int rc = -1;
        const std::string stack = kqtest::StackAfterCall([&] { rc = s.api->ReqUserLogin(&login, 2); });
        ASSERT_EQ(rc, 0);
        const std::string tail = password.substr(16);
        EXPECT_FALSE(kqtest::HoldsSecretRun(stack.data(), stack.size(), tail, tail.size()));
        ASSERT_TRUE(s.spi.WaitFor("login 3"));
    }
}

TEST(TraderApiFrontDeathTest, ReleaseFromInsideACallbackIsAFatalDesignError)
{
    KQ_SKIP_FATAL_FROM_A_THREAD_UNDER_WINE();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            TSession s('4');
            s.spi.onAuthenticated = [&] { s.api->Release(); };
            bool connected = s.Connect();
            s.RemoveFlowFiles(); // this process ends without destructors
            if (connected) {
                s.Authenticate();
                // The callback ends the process; only a missing end, not a
                // slow machine, may let the kit's whole cap pass.
                kqtest::WaitUntil([] { return false; });
            }
            _exit(0);
        },
        [](int status) { return !::testing::ExitedWithCode(0)(status); }, "DesignError:.*Release");
}

TEST(TraderApiFrontTest, RestingOrdersAreCancelledBadOrdersRefusedAndTheLogHoldsNoPassword)
{
    std::string why;
    FILE* log = kqtest::UnnamedTempFile(&why);
    ASSERT_NE(log, nullptr) << why;
    {
        TSession s('4', log);
        ASSERT_TRUE(s.Connect());
        ASSERT_EQ(s.Login("secret-1"), 0);
        ASSERT_TRUE(s.spi.WaitFor("login 0"));

        CZEBInputOrderField order;
        memset(&order, 0, sizeof(order));
        strcpy(order.InstrumentID, "10007002");
        strcpy(order.OrderRef, "11");
        order.Direction = '1';
        order.LimitPrice = 0.0600; // above the bid: rests
        order.VolumeTotalOriginal = 2;
        ASSERT_EQ(s.api->ReqInputOrder(&order, 7), 0);
        ASSERT_TRUE(s.spi.WaitFor("order 3"));

        // Named by OrderRef with the session the login's answer gave.
        CZEBRspUserLoginField login;
        memset(&login, 0, sizeof(login));
        for (const TRecordedFacadeCall& call : s.spi.Calls())
            if (call.Name == "OnRspUserLogin")
                login = call.FieldAs<CZEBRspUserLoginField>();
        CZEBInputOrderActionField action;
        memset(&action, 0, sizeof(action));
        strcpy(action.OrderRef, "11");
        action.FrontID = login.FrontID;
        action.SessionID = login.SessionID;
        action.ActionFlag = '0';
        ASSERT_EQ(s.api->ReqInputOrderAction(&action, 8), 0);
        ASSERT_TRUE(s.spi.WaitFor("order 5"));
        EXPECT_TRUE(s.spi.Has("rsp action 8 0"));
        ASSERT_EQ(s.api->ReqInputOrderAction(&action, 9), 0); // already cancelled
        ASSERT_TRUE(s.spi.WaitFor("rsp action 9 26"));

        strcpy(order.InstrumentID, "NOSUCH");
        ASSERT_EQ(s.api->ReqInputOrder(&order, 10), 0);
        ASSERT_TRUE(s.spi.WaitFor("rsp order 10 16"));
        ASSERT_TRUE(s.spi.WaitFor("err order 16"));
    }
    std::string text = kqtest::StreamText(log);
    fclose(log);
    EXPECT_NE(text.find("login conn=1 user=trader01 accepted"), std::string::npos) << text;
    EXPECT_NE(text.find("recv conn=1 ReqInputOrder req=7"), std::string::npos);
    EXPECT_NE(text.find("send RtnOrder sys=1 status=5 cancelled"), std::string::npos);
    EXPECT_EQ(text.find("secret-1"), std::string::npos) << "a password in the log";
}

// An order whose OrderRef fills all 13 bytes: the request carries the 13
// characters as they stand, and the front's echo of it reaches the
// application with the reference cut to 12 characters and terminated, so
// reading it never runs on into the UserID behind it.
TEST(TraderApiFrontTest, AFullWidthOrderRefGoesOutWholeAndItsEchoComesBackTerminated)
{
    TSession s('4');
    ASSERT_TRUE(s.Connect());
    ASSERT_EQ(s.Login("secret-1"), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 0"));

    CZEBInputOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.InstrumentID, "NOSUCH"); // refused: echoed back in an error return
    memset(order.OrderRef, '9', sizeof(order.OrderRef));
    strcpy(order.UserID, "alice");
    order.Direction = '1';
    order.LimitPrice = 0.0600;
    order.VolumeTotalOriginal = 1;
    ASSERT_EQ(s.api->ReqInputOrder(&order, 12), 0);
    ASSERT_TRUE(s.spi.WaitFor("err order 16"));
    ASSERT_TRUE(s.spi.WaitFor("rsp order 12 16"));

    CZEBInputOrderField sent;
    bool found = false;
    for (const TTestFrontRequest& r : s.front.GetTradingFront()->GetFront()->GetRequests())
        if (r.package.tid == TID_ReqInputOrder)
            found = testfront::Unpack(g_CZEBInputOrderFieldDescribe, r.package, &sent);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(sent.OrderRef, sizeof(sent.OrderRef)), std::string(13, '9'));

    for (const char* name : {"OnErrRtnInputOrder", "OnRspInputOrder"}) {
        std::vector<TRecordedFacadeCall> calls = s.spi.Named(name);
        ASSERT_EQ(calls.size(), 1u) << name;
        const CZEBInputOrderField echo = calls[0].FieldAs<CZEBInputOrderField>();
        EXPECT_EQ(std::string(echo.OrderRef), std::string(12, '9')) << name;
        EXPECT_EQ(std::string(echo.UserID), "alice") << name;
        EXPECT_EQ(std::string(echo.InstrumentID), "NOSUCH") << name;
    }
}


// Logins on two threads at once after one authentication, in the type that
// collects this terminal's information at every login: each login submits a
// whole record of its own, before it, with its identity.
TEST(TraderApiFrontTest, LoginsOnTwoThreadsAtOnceEachSubmitAWholeCollectedRecord)
{
    const int kRounds = 20;
    TSession s('1', nullptr, 2 * kRounds); // the front keeps every record
    ASSERT_TRUE(s.Connect());
    s.Authenticate();
    ASSERT_TRUE(s.spi.WaitFor("auth 1 0"));
    std::atomic<int> refused{0};
    for (int round = 0; round < kRounds; ++round) {
        std::function<void()> login = [&] {
            if (s.Login("secret-1") != 0)
                refused.fetch_add(1);
        };
        RunAtOnce({login, login});
    }
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(s.spi.WaitFor("login 0", 2 * kRounds));
    EXPECT_EQ(s.api->GetAppType(), '1');
    std::vector<TTradingFrontSystemInfo> infos = s.front.GetTradingFront()->GetSystemInfos();
    ASSERT_EQ(infos.size(), static_cast<size_t>(2 * kRounds));
    for (const TTradingFrontSystemInfo& info : infos) {
        EXPECT_EQ(info.brokerId, "9999");
        EXPECT_EQ(info.userId, "trader01");
        EXPECT_EQ(info.length, 264);
        EXPECT_FALSE(info.text.empty()); // the front reads the block
    }
}

// Two registrations at once, one refused (its user has an "@"), while a
// login goes out: the refused one leaves the registered record as it was,
// and every record the front gets is the accepted one, whole, under the
// login's identity. The first round of each object is its first
// registration.
TEST(TraderApiFrontTest, TwoRegistrationsAtOnceOneRefusedWhileALoginSubmitsNeverMixTheirRecords)
{
    const CZEBUserSystemInfoField accepted = OutsideRecord("other", 0);
    const CZEBUserSystemInfoField refused = OutsideRecord("bad@user", 0x5A);
    for (int object = 0; object < 4; ++object) {
        SCOPED_TRACE(object);
        TSession s('2');
        ASSERT_TRUE(s.Connect());
        s.Authenticate();
        ASSERT_TRUE(s.spi.WaitFor("auth 2 0"));
        const int kRounds = 25;
        std::atomic<int> wrong{0};
        for (int round = 0; round < kRounds; ++round) {
            RunAtOnce({[&] {
                           CZEBUserSystemInfoField record = accepted;
                           if (s.api->RegisterUserSystemInfo(&record) != 0)
                               wrong.fetch_add(1);
                       },
                       [&] {
                           CZEBUserSystemInfoField record = refused;
                           if (s.api->RegisterUserSystemInfo(&record) != -5)
                               wrong.fetch_add(1);
                       },
                       [&] {
                           if (s.Login("secret-1") != 0)
                               wrong.fetch_add(1);
                       }});
        }
        EXPECT_EQ(wrong.load(), 0);
        ASSERT_TRUE(s.spi.WaitFor("login 0", kRounds));
        // One more login after them all submits the registered record.
        ASSERT_EQ(s.Login("secret-1"), 0);
        ASSERT_TRUE(s.spi.WaitFor("login 0", kRounds + 1));
        std::vector<TTradingFrontSystemInfo> infos = s.front.GetTradingFront()->GetSystemInfos();
        ASSERT_FALSE(infos.empty());
        const std::string text = infos.back().text;
        EXPECT_FALSE(text.empty());
        for (const TTradingFrontSystemInfo& info : infos) {
            EXPECT_EQ(info.userId, "trader01");
            EXPECT_EQ(info.length, 264);
            EXPECT_EQ(info.text, text);
        }
    }
}

// Three proxies that accept and never answer, registered ahead of a working
// SOCKS5 proxy (microsocks) in front of the simulated front: the session is
// made through the working one, whichever front the attempt starts from
// (each silent step would last beyond the test's wait).
TEST(TraderApiFrontTest, ConnectsThroughAWorkingProxyPastThreeSilentOnes)
{
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    kqtest::CSocksWaitForTest wait(3 * kqtest::kWaitCapMs);
    kqtest::CSocksServerProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.GetError();
    TSession session('4');
    ASSERT_TRUE(session.front.Start());
    session.api = CWevoTraderApiImpl::Create(session.flowDir.c_str(), &CreateWevoUserApi);
    ASSERT_NE(nullptr, session.api);
    session.api->RegisterSpi(&session.spi);
    const std::string front = session.front.GetAddress();
    kqtest::CSilentProxies silent(3);
    std::vector<std::string> addresses = silent.Addresses("socks5", front);
    addresses.push_back(kqtest::CSilentProxies::Through("socks5", front, proxy.Port()));
    for (std::string& address : addresses)
        session.api->RegisterFront(&address[0]);
    session.api->Init();
    EXPECT_TRUE(session.spi.WaitFor("connected"));
}
