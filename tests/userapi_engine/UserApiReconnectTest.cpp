// When the user API object connects again after losing its session: at
// once after a session that completed the API handshake and then lasted the
// reconnect interval, after a pause (1 s, doubling up to the reconnect
// interval) after one that did not.
// The API reactor runs on a manual clock, so pauses pass only when the test
// moves it.

#include "tests/userapi_engine/UserApiTestSupport.h"

#include "network/CAPIConnecterManager.h"
#include "support/CDroppingFront.h"
#include "support/ReconnectClock.h"
#include "support/Wait.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The object with its connect attempts counted.
class CCountingUserApi : public CTestUserApi
{
public:
    using CTestUserApi::CTestUserApi;

    void OnTimer(int timerId) override
    {
        if (timerId == TIMER_RECONNECT && GetSessionCount() < m_nWantedSessions)
            m_attempts.Asked();
        CTestUserApi::OnTimer(timerId);
    }
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        if (eventId == EVENT_CONNECT_ROUND_DONE)
            m_attempts.Ended();
        return CTestUserApi::HandleEvent(eventId, dwParam, pParam);
    }
    const kqtest::CAttemptCounter& Attempts() const { return m_attempts; }

private:
    kqtest::CAttemptCounter m_attempts;
};

class UserApiReconnect : public ::testing::Test
{
protected:
    ~UserApiReconnect() override
    {
        if (m_api != nullptr)
            m_api->Release();
    }

    // The object with the default reconnect interval, started on one front.
    void Start(const std::string& front)
    {
        m_reactor = new CSelectReactor(&m_clock);
        m_api = new CCountingUserApi(m_dir.Prefix().c_str(), m_reactor);
        m_api->RegisterSpi(&m_spi);
        std::string address = front;
        m_api->RegisterFront(&address[0]);
        m_api->Init();
    }

    void Advance(uint32_t ms) { ASSERT_TRUE(kqtest::AdvanceAndTurn(&m_clock, ms)); }
    void Settle() { ASSERT_TRUE(kqtest::SettleAttempts(m_reactor, m_api->Attempts())); }
    int Asked() { return m_api->Attempts().AskedCount(); }

    CTempDir m_dir;
    kqtest::ManualClock m_clock;
    CEventLog m_log;
    CRecordingSpi m_spi{&m_log};
    CSelectReactor* m_reactor = nullptr;
    CCountingUserApi* m_api = nullptr;
};

// A front that drops every connection before the handshake, or answers it
// with bytes no layer takes, gets a handful of connections in five seconds
// (at once, after 1 s and after 2 s more), not tens of thousands. None of
// them was reported connected, so none is reported lost.
class UserApiDroppingFront : public UserApiReconnect,
                             public ::testing::WithParamInterface<kqtest::CDroppingFront::TKind>
{
};

TEST_P(UserApiDroppingFront, GetsAHandfulOfAttemptsInFiveSeconds)
{
    const int kHandful = 5;
    kqtest::CDroppingFront front(GetParam());
    Start(front.Address());

    ASSERT_TRUE(kqtest::AdvanceSettled(&m_clock, m_reactor, m_api->Attempts(), 5000, 100,
                                       [&] { return front.Connections() > kHandful; }));
    ASSERT_LE(front.Connections(), kHandful);
    Settle();
    EXPECT_EQ(front.Connections(), 3);
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), 0);
    EXPECT_EQ(m_log.Count("OnFrontConnected"), 0);
}

INSTANTIATE_TEST_SUITE_P(Fronts, UserApiDroppingFront,
                         ::testing::Values(kqtest::CDroppingFront::CLOSE, kqtest::CDroppingFront::GARBAGE),
                         [](const ::testing::TestParamInfo<kqtest::CDroppingFront::TKind>& info) {
                             return std::string(info.param == kqtest::CDroppingFront::CLOSE ? "Closes"
                                                                                            : "SendsGarbage");
                         });

// The handshake is complete when the front accepts the key verification:
// such a session, lost once it has lasted the reconnect interval, is
// replaced with the clock standing still; one lost sooner, and one whose
// verification was refused, waits the first pause.
struct THandshakeCase
{
    const char* name;
    TTradingFrontOptions::EHandshake mode;
    const char* done; // the callback that ends the exchange
    uint32_t lastedMs; // how long the session lasts before the front drops it
    bool atOnce;
};

void PrintTo(const THandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class UserApiLostSession : public UserApiReconnect, public ::testing::WithParamInterface<THandshakeCase>
{
};

TEST_P(UserApiLostSession, IsReplacedAtOnceOnlyOnceItHasLastedAfterItsHandshake)
{
    TTradingFrontOptions options;
    options.handshake = GetParam().mode;
    CTestTradingFront front(options);
    ASSERT_TRUE(front.Start());
    Start(front.GetAddress());
    ASSERT_TRUE(m_log.WaitCount(GetParam().done, 1));
    Advance(GetParam().lastedMs);

    front.GetFront()->Misbehave(CTestFront::DROP);
    // A session reported connected is reported lost; one whose verification
    // was refused is neither (the pause below waits for its loss).
    const bool connected = std::string(GetParam().done) == "OnFrontConnected";
    if (connected) {
        ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));
    }
    if (!GetParam().atOnce) {
        Settle();
        int asked = Asked();
        Advance(999);
        EXPECT_EQ(Asked(), asked);
        Advance(1);
        EXPECT_EQ(Asked(), asked + 1);
    }
    ASSERT_TRUE(front.GetFront()->WaitForAccepts(2, kWaitMs));
    ASSERT_TRUE(m_log.WaitCount(GetParam().done, 2));
    m_api->Release(); // before the front goes away
    m_api = nullptr;
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), connected ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, UserApiLostSession,
    ::testing::Values(THandshakeCase{"CompletedAndLasted", TTradingFrontOptions::HANDSHAKE_OK, "OnFrontConnected",
                                     kReconnectIntervalMs, true},
                      THandshakeCase{"CompletedAndDroppedAtOnce", TTradingFrontOptions::HANDSHAKE_OK,
                                     "OnFrontConnected", 0, false},
                      THandshakeCase{"CompletedAndDroppedJustBeforeTheInterval", TTradingFrontOptions::HANDSHAKE_OK,
                                     "OnFrontConnected", kReconnectIntervalMs - 1, false},
                      THandshakeCase{"VerificationRefused", TTradingFrontOptions::HANDSHAKE_VERIFY_ERROR, "OnRspError",
                                     kReconnectIntervalMs, false}),
    [](const ::testing::TestParamInfo<THandshakeCase>& info) { return std::string(info.param.name); });

// A front that answers the handshake and the key verification and drops
// every connection right after: each session is a failure, so the attempts
// follow the pauses (1, 2, 4 s, then the reconnect interval), never at once.
TEST_F(UserApiReconnect, AFrontThatDropsEachSessionAfterItsVerificationGetsThePauses)
{
    TTradingFrontOptions options;
    options.dropAfterVerify = true;
    CTestTradingFront front(options);
    ASSERT_TRUE(front.Start());
    Start(front.GetAddress());
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));

    int sessions = 1;
    // Settled, or a connection more than expected (reconnected at once).
    auto settle = [&] {
        return kqtest::SettleAttempts(m_reactor, m_api->Attempts(),
                                      [&] { return front.GetFront()->GetAcceptCount() > sessions; });
    };
    for (uint32_t pause : {1000u, 2000u, 4000u, 5000u, 5000u}) {
        SCOPED_TRACE(pause);
        ASSERT_TRUE(settle());
        ASSERT_EQ(front.GetFront()->GetAcceptCount(), sessions);
        int asked = Asked();
        Advance(pause - 1);
        ASSERT_TRUE(settle());
        ASSERT_EQ(front.GetFront()->GetAcceptCount(), sessions);
        ASSERT_EQ(Asked(), asked); // still pausing
        Advance(1);
        ASSERT_EQ(Asked(), asked + 1);
        sessions++;
        ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", sessions));
        ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", sessions));
    }
    Settle();
    EXPECT_EQ(front.GetFront()->GetAcceptCount(), 6);
    EXPECT_EQ(front.GetVerifiedCount(), 6);
    m_api->Release(); // before the front goes away
    m_api = nullptr;
}

// The application hears connections and their losses in turn, whenever
// the front drops a session: one dropped before its key verification was
// accepted was never reported connected and is not reported lost, and one
// verified a second time is not reported connected twice.
TEST_F(UserApiFixture, ConnectionAndLossReportsAlternateWhereverTheFrontDropsTheSession)
{
    enum EScript
    {
        SERVE,             // the handshake and verification answered
        CLOSE_AT_HANDSHAKE, // closed when the handshake is asked for
        CLOSE_AT_VERIFY,    // the handshake answered, closed at the verification
        REFUSE_VERIFY,      // the verification refused, then closed
    };
    // The connections in the order they come.
    const std::vector<EScript> scripts = {SERVE, CLOSE_AT_HANDSHAKE, CLOSE_AT_VERIFY, REFUSE_VERIFY, SERVE, SERVE};
    MakeFront();
    // The script of each connection seen, on the front thread only (which
    // outlives this body).
    auto byConnection = std::make_shared<std::map<int, EScript>>();
    m_front->SetExtraRequestHook([scripts, byConnection](CTestFront* front, int connection,
                                                         const TTestPackage& request) {
        if (byConnection->count(connection) == 0) {
            size_t next = byConnection->size();
            (*byConnection)[connection] = next < scripts.size() ? scripts[next] : SERVE;
        }
        const EScript script = (*byConnection)[connection];
        if (request.tid == TID_ReqApiHandshake && script == CLOSE_AT_HANDSHAKE) {
            front->CloseAfterWrite(connection);
            return true;
        }
        if (request.tid == TID_ReqVerifyApiKey && (script == CLOSE_AT_VERIFY || script == REFUSE_VERIFY)) {
            if (script == REFUSE_VERIFY) {
                TTestPackage refusal = HandshakeRefused();
                refusal.tid = TID_RspVerifyApiKey;
                refusal.requestId = static_cast<int32_t>(request.requestId);
                front->SendTo(connection, refusal);
            }
            front->CloseAfterWrite(connection);
            return true;
        }
        return false;
    });
    MakeApi(m_dir.Prefix());
    StartApi();

    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 2));
    EXPECT_EQ(m_front->GetFront()->GetAcceptCount(), 5);
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 3));
    // The front changes this session's key: verified again, the session
    // is not reported connected a second time. An order's answer, sent
    // after the verification's, shows that the client has handled it.
    int lastConnection = 0;
    for (const TTestFrontRequest& r : m_front->GetFront()->GetRequests())
        lastConnection = r.connection;
    int verified = m_front->GetVerifiedCount();
    m_front->HandshakeAgain(lastConnection);
    ASSERT_TRUE(m_front->WaitFor([&] { return m_front->GetVerifiedCount() == verified + 1; }, kWaitMs));
    ASSERT_EQ(m_api->Order("after-rekey", 9), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspInputOrder", 1));
    ReleaseApi();

    std::vector<std::string> reports;
    for (const TUserEvent& e : m_log.Get())
        if (e.name == "OnFrontConnected" || e.name == "OnFrontDisconnected")
            reports.push_back(e.name);
    EXPECT_EQ(reports, (std::vector<std::string>{"OnFrontConnected", "OnFrontDisconnected", "OnFrontConnected",
                                                 "OnFrontDisconnected", "OnFrontConnected"}));
    // The refused verification was said on its own.
    std::vector<TUserEvent> errors = m_log.Named("OnRspError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].errorId, 4040);
}

// The object whose reactor, once armed, stops after it made a new session
// on a connected channel and before that session is connected (the current
// one), while the test holds it.
class CCreationHeldUserApi : public CTestUserApi
{
public:
    using CTestUserApi::CTestUserApi;

    std::atomic<bool> holding{false};
    kqtest::HeldStep madeNotConnected;

    CSession* CreateSession(CChannel* channel, int flag) override
    {
        CSession* session = CTestUserApi::CreateSession(channel, flag);
        if (session != nullptr && holding.exchange(false))
            madeNotConnected.Hold();
        return session;
    }
};

// A request made while the library connects again, in the instant between
// the new session's creation and its connection (the reactor held there),
// returns -1 as with no session, whichever way it goes (a request flow or
// straight to the session: the login, which the key's check refuses too,
// and the system information and a market-data subscription, which need no
// verified key). None of them reaches the front: on the new connection the
// front gets the handshake and the key verification, then the login.
TEST_F(UserApiFixture, ARequestBetweenANewSessionsCreationAndItsConnectionReturnsMinusOne)
{
    MakeFront();
    CCreationHeldUserApi* api = MakeApiOf<CCreationHeldUserApi>(m_dir.Prefix());
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login();
    const size_t before = m_front->GetFront()->GetRequests().size();

    CZEBUserLogoutField logout;
    memset(&logout, 0, sizeof(logout));
    strcpy(logout.BrokerID, "9999");
    strcpy(logout.UserID, "trader01");
    CZEBReqUserLoginField login = MakeLogin("secret-pw");
    CZEBUserSystemInfoField info = MakeSystemInfo();
    char instrument[] = "IO2409";
    char* instruments[] = {instrument};
    struct TCase
    {
        const char* name;
        std::function<int()> request;
    };
    const TCase cases[] = {
        {"order (dialog flow)", [&] { return api->Order("held", 11); }},
        {"query (query flow)", [&] { return api->Query("IO2409", 12); }},
        {"logout (dialog flow)", [&] { return api->ReqUserLogout(&logout, 13); }},
        {"login (straight to the session)", [&] { return api->ReqUserLogin(&login, 14); }},
        {"system information (straight to the session)", [&] { return api->SubmitUserSystemInfo(&info); }},
        {"market-data subscription (straight to the session)",
         [&] { return api->SubscribeMarketData(instruments, 1); }},
    };
    api->holding = true;
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    const bool held = api->madeNotConnected.reached.Wait();
    std::vector<int> returned;
    if (held) {
        for (const TCase& c : cases)
            returned.push_back(c.request());
    }
    api->madeNotConnected.letGo.Open();
    ASSERT_TRUE(held) << "the library made no new session after the front dropped the first";
    for (size_t i = 0; i < returned.size(); ++i)
        EXPECT_EQ(returned[i], -1) << cases[i].name;

    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 2));
    Login("secret-pw", 2);
    std::vector<uint32_t> beforeLogin;
    std::vector<TTestFrontRequest> requests = m_front->GetFront()->GetRequests();
    for (size_t i = before; i < requests.size() && requests[i].package.tid != TID_ReqUserLogin; ++i)
        beforeLogin.push_back(requests[i].package.tid);
    EXPECT_EQ(beforeLogin, (std::vector<uint32_t>{TID_ReqApiHandshake, TID_ReqVerifyApiKey}))
        << "what the front got on the new connection before the login";
}

} // namespace
