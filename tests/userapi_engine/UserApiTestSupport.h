#ifndef KQ_TESTS_USERAPI_ENGINE_USERAPITESTSUPPORT_H
#define KQ_TESTS_USERAPI_ENGINE_USERAPITESTSUPPORT_H

// The user API object (with its generated request methods and dispatcher)
// against the trading test front on the loopback address: a recording
// callback object, a running test clock on the API reactor, a manual clock
// for the query throttle and shortened reconnect waits.

#include "platform/CMutexGuard.h"
#include "event/CSelectReactor.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "support/CTempDir.h"
#include "support/EventRecorder.h"
#include "support/TestClock.h"
#include "tools/testfront/CTestTradingFront.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/UserMessageTids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

const int kWaitMs = 10000;

// One callback or dispatched package, as recorded.
struct TUserEvent
{
    std::string name; // callback name, or "Dispatch"
    uint32_t tid = 0; // Dispatch: the package's TID
    int topic = 0;    // Dispatch: the topic
    uint32_t seq = 0; // Dispatch: sequence number
    int requestId = 0;
    bool isLast = false;
    bool hasField = false;
    int errorId = 0;
    std::string errorMsg;
    std::string text; // trading day (login), payload (returns)
    int value = 0;    // reason, seconds, session id
};

// What the recording callback object saw, by callback name.
class CEventLog : public kqtest::EventRecorder<TUserEvent>
{
public:
    std::vector<TUserEvent> Get() const { return Snapshot(); }
    int Count(const std::string& name) const { return CountIf(Is(name)); }
    std::vector<TUserEvent> Named(const std::string& name) const { return Where(Is(name)); }
    bool WaitCount(const std::string& name, int count, int timeoutMs = kWaitMs) const
    {
        return WaitForCount(Is(name), count, timeoutMs);
    }

private:
    static Match Is(const std::string& name)
    {
        return [name](const TUserEvent& e) { return e.name == name; };
    }
};

inline void AddInfo(TUserEvent* e, CZEBRspInfoField* info)
{
    if (info != nullptr) {
        e->errorId = info->ErrorID;
        e->errorMsg.assign(info->ErrorMsg, strnlen(info->ErrorMsg, sizeof(info->ErrorMsg)));
    }
}

class CRecordingSpi : public CQuarnWevoUserSpi
{
public:
    explicit CRecordingSpi(CEventLog* log) : m_pLog(log) {}
    virtual ~CRecordingSpi() {}
    void OnFrontConnected() override { m_pLog->Add(Make("OnFrontConnected")); }
    void OnFrontDisconnected(int nReason) override
    {
        if (std::function<void()> hook = DisconnectedHook())
            hook();
        TUserEvent e = Make("OnFrontDisconnected");
        e.value = nReason;
        m_pLog->Add(e);
    }
    void OnHeartBeatWarning(int nTimeLapse) override
    {
        TUserEvent e = Make("OnHeartBeatWarning");
        e.value = nTimeLapse;
        m_pLog->Add(e);
    }
    void OnRspAuthenticate(CZEBRspAuthenticateField* field, CZEBRspInfoField* info, int requestId, bool isLast) override
    {
        TUserEvent e = Make("OnRspAuthenticate");
        e.hasField = field != nullptr;
        if (field != nullptr)
            e.text = std::string(1, field->AppType);
        Finish(&e, info, requestId, isLast);
    }
    void OnRspUserLogin(CZEBRspUserLoginField* field, CZEBRspInfoField* info, int requestId, bool isLast) override
    {
        TUserEvent e = Make("OnRspUserLogin");
        e.hasField = field != nullptr;
        if (field != nullptr) {
            e.text.assign(field->TradingDay, strnlen(field->TradingDay, sizeof(field->TradingDay)));
            e.value = field->SessionID;
        }
        Finish(&e, info, requestId, isLast);
    }
    void OnRspUserPasswordUpdate(CZEBUserPasswordUpdateField* field, CZEBRspInfoField* info, int requestId,
                                 bool isLast) override
    {
        TUserEvent e = Make("OnRspUserPasswordUpdate");
        e.hasField = field != nullptr;
        Finish(&e, info, requestId, isLast);
    }
    void OnRspError(CZEBRspInfoField* info, int requestId, bool isLast) override
    {
        TUserEvent e = Make("OnRspError");
        Finish(&e, info, requestId, isLast);
    }
    void OnRspInputOrder(CZEBInputOrderField* field, CZEBRspInfoField* info, int requestId, bool isLast) override
    {
        TUserEvent e = Make("OnRspInputOrder");
        e.hasField = field != nullptr;
        if (field != nullptr)
            e.text.assign(field->OrderRef, strnlen(field->OrderRef, sizeof(field->OrderRef)));
        Finish(&e, info, requestId, isLast);
    }
    void OnRspQryMaxOrderVolume(CZEBQryMaxOrderVolumeField* field, CZEBRspInfoField* info, int requestId,
                                bool isLast) override
    {
        TUserEvent e = Make("OnRspQryMaxOrderVolume");
        e.hasField = field != nullptr;
        if (field != nullptr)
            e.text.assign(field->InstrumentID, strnlen(field->InstrumentID, sizeof(field->InstrumentID)));
        Finish(&e, info, requestId, isLast);
    }
    void OnRtnOrder(CZEBOrderField* field) override
    {
        TUserEvent e = Make("OnRtnOrder");
        e.text.assign(field->OrderRef, strnlen(field->OrderRef, sizeof(field->OrderRef)));
        if (std::function<void(const TUserEvent&)> hook = EventHook())
            hook(e);
        m_pLog->Add(e);
    }

    // Hooks, set from the test's thread, run on the reactor thread: at a
    // lost session, and before any event is recorded.
    void SetDisconnectedHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(m_hookLock);
        m_onDisconnected = std::move(hook);
    }
    void SetEventHook(std::function<void(const TUserEvent&)> hook)
    {
        std::lock_guard<std::mutex> guard(m_hookLock);
        m_onEvent = std::move(hook);
    }

private:
    std::function<void()> DisconnectedHook()
    {
        std::lock_guard<std::mutex> guard(m_hookLock);
        return m_onDisconnected;
    }
    std::function<void(const TUserEvent&)> EventHook()
    {
        std::lock_guard<std::mutex> guard(m_hookLock);
        return m_onEvent;
    }
    static TUserEvent Make(const char* name)
    {
        TUserEvent e;
        e.name = name;
        return e;
    }
    void Finish(TUserEvent* e, CZEBRspInfoField* info, int requestId, bool isLast)
    {
        AddInfo(e, info);
        e->requestId = requestId;
        e->isLast = isLast;
        if (std::function<void(const TUserEvent&)> hook = EventHook())
            hook(*e);
        m_pLog->Add(*e);
    }
    CEventLog* m_pLog;
    std::mutex m_hookLock;
    std::function<void()> m_onDisconnected;
    std::function<void(const TUserEvent&)> m_onEvent;
};

// The object as the factory makes it, on a reactor with a test clock.
class CTestUserApi : public CQuarnWevoUserApiImpl
{
public:
    CTestUserApi(const char* flowPath, CSelectReactor* reactor) : CQuarnWevoUserApiImpl(flowPath, reactor, false, false)
    {
    }

    // A dialog request (answered with TID 0x4001 on topic 1) and a query
    // (answered with 0x4012 on topic 4).
    int Order(const char* orderRef, int requestId)
    {
        CZEBInputOrderField order;
        memset(&order, 0, sizeof(order));
        strncpy(order.OrderRef, orderRef, sizeof(order.OrderRef) - 1);
        return ReqInputOrder(&order, requestId);
    }
    int Query(const char* instrument, int requestId)
    {
        CZEBQryMaxOrderVolumeField query;
        memset(&query, 0, sizeof(query));
        strncpy(query.InstrumentID, instrument, sizeof(query.InstrumentID) - 1);
        return ReqQryMaxOrderVolume(&query, requestId);
    }
    // Whether the request package's buffer (all of it, used or not) holds
    // the bytes.
    bool RequestBufferHolds(const std::string& bytes)
    {
        CMutexGuard guard(&m_RequestMutex);
        CPackageBuffer* buffer = m_RequestPackage.GetBuffer();
        return buffer != nullptr &&
               std::string(buffer->Data(), static_cast<size_t>(buffer->Size())).find(bytes) != std::string::npos;
    }
};

// A handshake answer with an error: reported with OnRspError and nothing
// else. Sent after another package, its callback shows that the package
// before it was handled.
inline TTestPackage HandshakeRefused()
{
    TTestPackage answer;
    answer.tid = TID_RspApiHandshake;
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = 1;
    std::string bytes(static_cast<size_t>(g_CZEBRspInfoFieldDescribe.GetStreamSize()), '\0');
    g_CZEBRspInfoFieldDescribe.Pack(&info, &bytes[0]);
    answer.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), bytes);
    return answer;
}

// Waits until the refusal above was reported n times (the front's own
// error code distinguishes it from the engine's handshake errors).
inline bool WaitForRefusal(const CEventLog& log, int n = 1)
{
    return log.WaitForCount([](const TUserEvent& e) { return e.name == "OnRspError" && e.errorId == 1; }, n);
}

inline CZEBReqUserLoginField MakeLogin(const char* password)
{
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "trader01");
    strcpy(login.Password, password);
    strcpy(login.UserProductInfo, "testapp");
    strcpy(login.ClientIPAddress, "10.1.2.3");
    strcpy(login.InterfaceProductInfo, "caller's");
    strcpy(login.ProtocolInfo, "caller's");
    return login;
}

inline CZEBReqAuthenticateField MakeAuthenticate(const char* code)
{
    CZEBReqAuthenticateField auth;
    memset(&auth, 0, sizeof(auth));
    strcpy(auth.BrokerID, "9999");
    strcpy(auth.UserID, "trader01");
    strcpy(auth.UserProductInfo, "testapp");
    strcpy(auth.AuthCode, code);
    strcpy(auth.AppID, "client_testapp_1.0");
    return auth;
}

class UserApiFixture : public ::testing::Test
{
protected:
    ~UserApiFixture() override { ReleaseApi(); }

    void MakeFront(const TTradingFrontOptions& options = TTradingFrontOptions())
    {
        TTestFrontOptions frontOptions;
        frontOptions.echoUnscripted = true;
        m_front.reset(new CTestTradingFront(options, frontOptions));
        ASSERT_TRUE(m_front->Start());
    }

    void MakeApi(const std::string& prefix)
    {
        m_reactor = new CSelectReactor(&m_clock);
        m_api = new CTestUserApi(prefix.c_str(), m_reactor);
        m_api->SetReconnectInterval(100);
        m_api->SetConnectTimeout(500);
        m_api->SetThrottleClock(&m_throttleClock);
        m_spi.reset(new CRecordingSpi(&m_log));
        m_api->RegisterSpi(m_spi.get());
    }

    void StartApi()
    {
        std::string address = m_front->GetAddress();
        m_api->RegisterFront(&address[0]);
        m_api->Init();
    }

    // Front and a started object, not waiting for anything.
    void StartAgainst(const TTradingFrontOptions& options)
    {
        MakeFront(options);
        MakeApi(m_dir.Prefix());
        StartApi();
    }

    // Front, object, connection and key verification.
    void Connect(const TTradingFrontOptions& options = TTradingFrontOptions())
    {
        StartAgainst(options);
        ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    }

    void Login(const char* password = "secret-pw", int expectedLogins = 1)
    {
        CZEBReqUserLoginField login = MakeLogin(password);
        ASSERT_EQ(m_api->ReqUserLogin(&login, 7), 0);
        ASSERT_TRUE(m_log.WaitCount("OnRspUserLogin", expectedLogins));
    }

    void ReleaseApi()
    {
        if (m_api != nullptr)
            m_api->Release();
        m_api = nullptr;
    }

    CTempDir m_dir;
    kqtest::RunningClock m_clock;
    kqtest::ManualClock m_throttleClock{7000000};
    CEventLog m_log;
    std::unique_ptr<CTestTradingFront> m_front;
    std::unique_ptr<CRecordingSpi> m_spi;
    CSelectReactor* m_reactor = nullptr;
    CTestUserApi* m_api = nullptr;
};

#endif
