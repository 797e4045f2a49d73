#ifndef KQ_TESTS_USERAPI_ENGINE_USERAPITESTSUPPORT_H
#define KQ_TESTS_USERAPI_ENGINE_USERAPITESTSUPPORT_H

// The user API object (with its generated request methods and dispatcher)
// against the trading test front on the loopback address: a recording
// callback object, a running test clock on the API reactor, a manual clock
// for the query throttle and shortened reconnect waits.

#include "platform/CMutexGuard.h"
#include "channelprotocol/CChannelProtocol.h"
#include "compressprotocol/CCompressProtocol.h"
#include "event/CSelectReactor.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "support/CTempDir.h"
#include "support/EventRecorder.h"
#include "support/ReconnectClock.h"
#include "support/SecretRuns.h"
#include "support/StackResidue.h"
#include "support/TestClock.h"
#include "tools/testfront/CTestTradingFront.h"
#include "userapi_se/CRecordingUserSpi.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/UserMessageTids.h"
#include "wevoprotocol/CWEVOProtocol.h"
#include "wevoprotocol/CWEVOPubEndPoint.h"
#include "wevoprotocol/CWEVOSession.h"

#include <gtest/gtest.h>

#include <atomic>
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

// The generated recording callback object, also writing each call into a
// CEventLog with the few fields the tests read, and running the tests'
// hooks on the reactor thread.
class CRecordingSpi : public CRecordingUserSpi
{
public:
    explicit CRecordingSpi(CEventLog* log) : m_pLog(log) {}

    // Hooks, set from the test's thread, run on the reactor thread: at a
    // lost session, and before any response or return is recorded.
    void SetDisconnectedHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(m_hookMutex);
        m_onDisconnected = std::move(hook);
    }
    void SetEventHook(std::function<void(const TUserEvent&)> hook)
    {
        std::lock_guard<std::mutex> guard(m_hookMutex);
        m_onEvent = std::move(hook);
    }

    // From now on each callback also copies the structure it is handed into
    // a local of a frame of its own (kqtest::HoldBytesInAFrame), as an
    // application's callback may: a copy on the reactor's stack below the
    // delivery, whatever the build's optimisation.
    void CopyFieldsToTheStack() { m_copyFields = true; }

protected:
    void OnRecorded(const TRecordedUserCall& call) override
    {
        if (m_copyFields && call.bHasField)
            kqtest::HoldBytesInAFrame(call.Field.data(), call.Field.size());
        TUserEvent e;
        e.name = call.Name;
        e.requestId = call.nRequestID;
        e.isLast = call.bIsLast;
        e.hasField = call.bHasField;
        e.value = call.nValue;
        if (call.bHasRspInfo) {
            e.errorId = call.RspInfo.ErrorID;
            e.errorMsg = Text(call.RspInfo.ErrorMsg);
        }
        AddText(call, &e);
        bool sessionEvent =
            e.name == "OnFrontConnected" || e.name == "OnFrontDisconnected" || e.name == "OnHeartBeatWarning";
        std::function<void()> onDisconnected;
        std::function<void(const TUserEvent&)> onEvent;
        {
            std::lock_guard<std::mutex> guard(m_hookMutex);
            onDisconnected = m_onDisconnected;
            onEvent = m_onEvent;
        }
        if (e.name == "OnFrontDisconnected" && onDisconnected)
            onDisconnected();
        if (!sessionEvent && onEvent)
            onEvent(e);
        m_pLog->Add(e);
    }

private:
    template <size_t N>
    static std::string Text(const char (&text)[N])
    {
        return std::string(text, strnlen(text, N));
    }
    // The structure's text (and the login's session) the tests compare.
    static void AddText(const TRecordedUserCall& call, TUserEvent* e)
    {
        if (!call.bHasField)
            return;
        if (call.Name == "OnRspAuthenticate") {
            e->text = std::string(1, call.FieldAs<CZEBRspAuthenticateField>().AppType);
        } else if (call.Name == "OnRspUserLogin") {
            CZEBRspUserLoginField login = call.FieldAs<CZEBRspUserLoginField>();
            e->text = Text(login.TradingDay);
            e->value = login.SessionID;
        } else if (call.Name == "OnRspInputOrder" || call.Name == "OnRtnOrder") {
            e->text = call.Name == "OnRtnOrder" ? Text(call.FieldAs<CZEBOrderField>().OrderRef)
                                                : Text(call.FieldAs<CZEBInputOrderField>().OrderRef);
        } else if (call.Name == "OnRspQryMaxOrderVolume") {
            e->text = Text(call.FieldAs<CZEBQryMaxOrderVolumeField>().InstrumentID);
        }
    }

    CEventLog* m_pLog;
    std::atomic<bool> m_copyFields{false};
    std::mutex m_hookMutex;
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
    // Whether a reused send buffer of the session - a publish end point's
    // package, the compression work package or a block of the send cache,
    // used or not - holds the bytes. Under the request mutex, as the
    // object's own senders use the session, and the stack's send lock; for
    // a session that is neither being made nor ended.
    bool SessionBuffersHold(const std::string& bytes)
    {
        return InspectRequests([&](const CWEVOPackage*) {
            if (m_mapSession.GetCount() == 0)
                return false;
            CWEVOSession* session = static_cast<CWEVOSession*>(m_mapSession.Begin().Value());
            CChannelProtocol* bottom = session->GetChannelProtocol();
            CMutexGuard sendGuard(bottom->GetMutex());
            std::vector<const CPackageBuffer*> buffers;
            CWEVOProtocol::CPubEndPointMap* endPoints = session->GetWEVOProtocol()->GetPubEndPoints();
            for (CWEVOProtocol::CPubEndPointMap::iterator it = endPoints->Begin(); it != endPoints->End(); ++it)
                buffers.push_back(it.Value()->GetPackage()->GetBuffer());
            buffers.push_back(session->GetCompressProtocol()->GetSendWork()->GetBuffer());
            for (const CPackageBuffer* buffer : buffers)
                if (kqtest::HoldsSecretRun(buffer->Data(), static_cast<size_t>(buffer->Size()), bytes, bytes.size()))
                    return true;
            return kqtest::CacheHoldsSecretRun(bottom->GetCacheList(), bytes, bytes.size());
        });
    }
    // Whether the object's own bytes (every member in place, the login
    // record among them) hold the bytes, as a memory scan of the object
    // would find them. Under the request mutex, which guards the secrets.
    bool ObjectHolds(const std::string& bytes)
    {
        return InspectRequests([&](const CWEVOPackage*) {
            return kqtest::RawBytes(this, sizeof(*this)).find(bytes) != std::string::npos;
        });
    }
    // The session's receive buffers: the channel's and the one units
    // received coded are decoded into. Whether each holds the bytes, and
    // whether it is marked to be wiped when freed. After a synchronous event
    // of the API reactor (its handling so far is seen here; no handler, which
    // could not be made here while the loop runs), under the request mutex;
    // the bytes are read as a memory scan reads them, since the reactor may
    // read more into the channel's buffer meanwhile.
    struct TReceiveBuffer
    {
        const char* name;
        bool holds;
        bool marked;
    };
    std::vector<TReceiveBuffer> ReceiveBuffers(const std::string& bytes)
    {
        GetApiReactor()->SendEvent(nullptr, kqtest::kSettleEvent, 0, nullptr);
        return InspectRequests([&](const CWEVOPackage*) {
            std::vector<TReceiveBuffer> result;
            if (m_mapSession.GetCount() == 0)
                return result;
            CWEVOSession* session = static_cast<CWEVOSession*>(m_mapSession.Begin().Value());
            const std::pair<const char*, const CPackageBuffer*> buffers[] = {
                {"channel's", session->GetChannelProtocol()->GetChannelPackage()->GetBuffer()},
                {"decoding", session->GetCompressProtocol()->GetRecvWork()->GetBuffer()},
            };
            for (const auto& b : buffers) {
                const std::string held = kqtest::RawBytes(b.second->Data(), static_cast<size_t>(b.second->Size()));
                result.push_back({b.first, held.find(bytes) != std::string::npos, b.second->HoldsSecret()});
            }
            return result;
        });
    }
    // Whether the request package's buffer (all of it, used or not) holds
    // the bytes.
    bool RequestBufferHolds(const std::string& bytes)
    {
        return InspectRequests([&](const CWEVOPackage* package) {
            const CPackageBuffer* buffer = package->GetBuffer();
            return buffer != nullptr &&
                   std::string(buffer->Data(), static_cast<size_t>(buffer->Size())).find(bytes) != std::string::npos;
        });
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

// A system-information record that the library's checks let through (its
// port the largest there is).
inline CZEBUserSystemInfoField MakeSystemInfo()
{
    CZEBUserSystemInfoField info;
    memset(&info, 0, sizeof(info));
    strcpy(info.BrokerID, "9999");
    strcpy(info.UserID, "trader01");
    info.ClientSystemInfoLen = 264;
    info.ClientIPPort = 65535;
    return info;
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
        m_front.reset(new CTestTradingFront(options, m_frontOptions));
        ASSERT_TRUE(m_front->Start());
    }

    void MakeApi(const std::string& prefix) { MakeApiOf<CTestUserApi>(prefix); }

    // As MakeApi, with an object of a class derived from CTestUserApi
    // (one with a test's hooks), which is returned.
    template <class TApi>
    TApi* MakeApiOf(const std::string& prefix)
    {
        m_reactor = new CSelectReactor(&m_clock);
        TApi* api = new TApi(prefix.c_str(), m_reactor);
        m_api = api;
        m_api->SetReconnectInterval(100);
        m_api->SetConnectTimeout(500);
        m_api->SetThrottleClock(&m_throttleClock);
        m_spi.reset(new CRecordingSpi(&m_log));
        m_api->RegisterSpi(m_spi.get());
        return api;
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

    // Options of the test front: unscripted requests are echoed; units go
    // alternately coded and plain unless a test chooses.
    TTestFrontOptions m_frontOptions;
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
