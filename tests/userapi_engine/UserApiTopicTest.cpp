// Topic streams across sessions: which topics a login names, and the local
// counts from which they resume.

#include "tests/userapi_engine/UserApiTestSupport.h"

#include "datastruct/DayNumber.h"
#include "support/Wait.h"
#include "support/FlowFileBytes.h"

#include <algorithm>

namespace {
std::vector<int16_t> TopicsOf(const TTradingFrontLogin& login)
{
    std::vector<int16_t> topics;
    for (const auto& entry : login.entries)
        topics.push_back(entry.first);
    return topics;
}

std::vector<std::string> ReturnsSeen(const CEventLog& log)
{
    std::vector<std::string> seen;
    for (const TUserEvent& e : log.Named("OnRtnOrder"))
        seen.push_back(e.text);
    return seen;
}

// The last package of an answer on the query topic.
TTestPackage QueryAnswer(int32_t requestId)
{
    CZEBQryMaxOrderVolumeField answer;
    memset(&answer, 0, sizeof(answer));
    std::string bytes(static_cast<size_t>(g_CZEBQryMaxOrderVolumeFieldDescribe.GetStreamSize()), '\0');
    g_CZEBQryMaxOrderVolumeFieldDescribe.Pack(&answer, &bytes[0]);
    TTestPackage p;
    p.tid = TID_RspQryMaxOrderVolume;
    p.requestId = requestId;
    p.Add(g_CZEBQryMaxOrderVolumeFieldDescribe.GetFieldID(), bytes);
    return p;
}

TTestPackage TradeReturn(const char* tradeId)
{
    CZEBTradeField trade;
    memset(&trade, 0, sizeof(trade));
    strncpy(trade.TradeID, tradeId, sizeof(trade.TradeID) - 1);
    std::string bytes(static_cast<size_t>(g_CZEBTradeFieldDescribe.GetStreamSize()), '\0');
    g_CZEBTradeFieldDescribe.Pack(&trade, &bytes[0]);
    TTestPackage p;
    p.tid = TID_RtnTrade;
    p.Add(g_CZEBTradeFieldDescribe.GetFieldID(), bytes);
    return p;
}
} // namespace

TEST_F(UserApiFixture, ATopicSubscribedDuringASessionJoinsTheNextOneAndEachReturnComesOnce)
{
    MakeFront();
    m_front->PublishOrderReturn(2, "private-1");
    m_front->PublishOrderReturn(2, "private-2");
    MakeApi(m_dir.Prefix());
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login();
    m_api->SubscribePrivateTopic(1);
    // Subscribed after the login: the session follows topics 1 and 4 only,
    // as its login named them.
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(TopicsOf(logins[0]), (std::vector<int16_t>{1, 4}));

    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 2));
    Login("secret-pw", 2);
    logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(TopicsOf(logins[1]), (std::vector<int16_t>{1, 2, 4}));
    // Counted after each callback: once the file shows both, both were seen.
    uint16_t day = static_cast<uint16_t>(DateToDayNumber("20240910"));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("Private.con")) == Header(day, 2); }));
    EXPECT_EQ(ReturnsSeen(m_log), (std::vector<std::string>{"private-1", "private-2"}));
}

TEST_F(UserApiFixture, AKeptCountNoLoginCanSendRestartsAtZeroAndTheReturnsArrive)
{
    uint16_t day = static_cast<uint16_t>(DateToDayNumber("20240910"));
    WriteFile(m_dir.File("TradingDay.con"), Header(day, 0));
    WriteFile(m_dir.File("Private.con"), Header(day, 0x80000000u));
    MakeFront();
    for (int i = 1; i <= 3; ++i)
        m_front->PublishOrderReturn(2, "private-" + std::to_string(i));
    MakeApi(m_dir.Prefix());
    testing::internal::CaptureStdout();
    m_api->SubscribePrivateTopic(1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("count 2147483648 of " + FlowPathText(m_dir.File("Private.con"))), std::string::npos)
        << printed;
    EXPECT_EQ(ReadFile(m_dir.File("Private.con")), Header(day, 0));
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login();
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    ASSERT_EQ(logins[0].entries.size(), 3u);
    EXPECT_EQ(logins[0].entries[1], std::make_pair(int16_t(2), int32_t(0)));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("Private.con")) == Header(day, 3); }));
    EXPECT_EQ(ReturnsSeen(m_log), (std::vector<std::string>{"private-1", "private-2", "private-3"}));
}

// A front that streams the private topic on a session whose login did not
// name it (the returns of an order placed there): the session does not
// follow the topic, so they are neither delivered nor counted there; the
// next login resumes the topic from the local count and brings each of them
// once.
TEST_F(UserApiFixture, ReturnsPushedOnATopicTheSessionDoesNotFollowComeOnceFromTheNextSession)
{
    MakeFront();
    m_front->SetExtraRequestHook([this](CTestFront* front, int connection, const TTestPackage& request) {
        if (request.tid == TID_ReqInputOrder) {
            front->Follow(connection, 2, front->GetTopicCount(2) + 1);
            m_front->PublishOrderReturn(2, "order-1");
            front->Publish(2, TradeReturn("trade-1"));
        }
        return false;
    });
    MakeApi(m_dir.Prefix());
    // The public topic is followed from the first session on.
    m_api->SubscribePublicTopic(1);
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login();
    m_api->SubscribePrivateTopic(1);
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(TopicsOf(logins[0]), (std::vector<int16_t>{1, 3, 4}));

    ASSERT_EQ(m_api->Order("order-1", 8), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspInputOrder", 1));
    // The front streams its topics in topic order: once this public return
    // is counted, the private ones before it were read and handled.
    m_front->PublishOrderReturn(3, "public-1");
    uint16_t day = static_cast<uint16_t>(DateToDayNumber("20240910"));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("Public.con")) == Header(day, 1); }));
    EXPECT_EQ(ReturnsSeen(m_log), (std::vector<std::string>{"public-1"}));
    EXPECT_EQ(m_log.Count("OnRtnTrade"), 0);
    EXPECT_EQ(ReadFile(m_dir.File("Private.con")), Header(day, 0));

    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 2));
    Login("secret-pw", 2);
    logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 2u);
    ASSERT_EQ(TopicsOf(logins[1]), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(logins[1].entries[1], std::make_pair(int16_t(2), int32_t(0)));
    EXPECT_EQ(logins[1].entries[2], std::make_pair(int16_t(3), int32_t(1)));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("Private.con")) == Header(day, 2); }));
    EXPECT_EQ(ReturnsSeen(m_log), (std::vector<std::string>{"public-1", "order-1"}));
    EXPECT_EQ(m_log.Count("OnRtnTrade"), 1);
}

// A topic subscribed after Init, before the login (in OnFrontConnected, or
// as here once it has come), is named by that login, and the session
// follows it from then on: its returns come in that session, each once and
// counted. One subscribed after that login is named by the next login on
// the same session, and followed from it.
TEST_F(UserApiFixture, EveryLoginNamesAndFollowsTheTopicsSubscribedBeforeIt)
{
    MakeFront();
    m_front->PublishOrderReturn(2, "private-1");
    m_front->PublishOrderReturn(3, "public-1");
    MakeApi(m_dir.Prefix());
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    m_api->SubscribePrivateTopic(2);
    Login();
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    ASSERT_EQ(TopicsOf(logins[0]), (std::vector<int16_t>{1, 2, 4}));
    EXPECT_EQ(logins[0].entries[1].second, -1);
    m_front->PublishOrderReturn(2, "private-2");
    uint16_t day = static_cast<uint16_t>(DateToDayNumber("20240910"));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("Private.con")) == Header(day, 2); }));

    m_api->SubscribePublicTopic(0);
    Login("secret-pw", 2);
    logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 2u);
    ASSERT_EQ(TopicsOf(logins[1]), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(logins[1].entries[2].second, 0);
    m_front->PublishOrderReturn(2, "private-3");
    m_front->PublishOrderReturn(3, "public-2");
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("Public.con")) == Header(day, 2); }));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("Private.con")) == Header(day, 3); }));
    // The two topics are streamed side by side: their order between them
    // is the front's.
    std::vector<std::string> seen = ReturnsSeen(m_log);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"private-2", "private-3", "public-1", "public-2"}));
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), 0);
}

// A topic the object never subscribed has no count and no login names it:
// what the front sends on it is passed on as sent, with no flow file made.
TEST_F(UserApiFixture, PackagesOfATopicNeverSubscribedArePassedOnUncounted)
{
    Connect();
    Login();
    m_front->GetFront()->Follow(m_front->GetLogins()[0].connection, 2, 1);
    m_front->PublishOrderReturn(2, "private-1");
    ASSERT_TRUE(m_log.WaitCount("OnRtnOrder", 1));
    EXPECT_EQ(ReturnsSeen(m_log), (std::vector<std::string>{"private-1"}));
    EXPECT_FALSE(std::ifstream(m_dir.File("Private.con")).good());
}

// A login sent from inside the authentication answer's callback names the
// dialog topic at the count before that answer (a package is counted once
// its callback returns), so the front resumes the dialog topic from the
// answer itself. Where the front still holds it (topics shared), it is sent
// again and the object drops it, its number being counted by then; where
// the front has forgotten it (a connection's own topics), the topic goes on
// after it. Either way every topic goes on: the private and public returns
// and the answers on the dialog and query topics each come once.
class LoginInTheAuthenticationAnswer : public UserApiFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LoginInTheAuthenticationAnswer, EveryTopicGoesOnAndEachPackageComesOnce)
{
    TTradingFrontOptions options;
    options.ownTopics = GetParam();
    MakeFront(options);
    m_front->PublishPrivate("trader01", TradeReturn("private-1"));
    m_front->PublishOrderReturn(3, "public-1");
    MakeApi(m_dir.Prefix());
    m_api->SubscribePrivateTopic(0);
    m_api->SubscribePublicTopic(0);
    std::atomic<int> loginResult{1};
    std::atomic<bool> turned{false};
    m_spi->SetEventHook([this, &loginResult, &turned](const TUserEvent& e) {
        if (e.name != "OnRspAuthenticate")
            return;
        // The front takes one more turn before the login, in which it
        // forgets what it sent of a connection's own topics: it sends a
        // query answer in it (the first connection's).
        CTestFront* front = m_front->GetFront();
        const auto units = [front] { return front->GetPlainUnitCount() + front->GetZeroRunUnitCount(); };
        const int before = units();
        front->Reply(1, 4, QueryAnswer(5));
        turned = front->WaitFor([&] { return units() > before; }, kWaitMs);
        CZEBReqUserLoginField login = MakeLogin("secret-pw");
        loginResult = m_api->ReqUserLogin(&login, 7);
    });
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    CZEBReqAuthenticateField auth = MakeAuthenticate("code");
    ASSERT_EQ(m_api->ReqAuthenticate(&auth, 6), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspUserLogin", 1));
    EXPECT_EQ(loginResult, 0);
    EXPECT_TRUE(turned);
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    ASSERT_EQ(TopicsOf(logins[0]), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(logins[0].entries[0].second, 0); // before the authentication answer

    // Nothing new on the dialog topic meanwhile: the other topics go on by
    // themselves.
    m_front->PublishPrivate("trader01", TradeReturn("private-2"));
    m_front->PublishOrderReturn(3, "public-2");
    ASSERT_TRUE(m_log.WaitCount("OnRtnTrade", 2));
    ASSERT_TRUE(m_log.WaitCount("OnRtnOrder", 2));
    ASSERT_EQ(m_api->Query("IO2412-C-4000", 9), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspQryMaxOrderVolume", 2));
    ASSERT_EQ(m_api->Order("order-1", 8), 0);
    // A dialog package sent again after the login comes before this answer
    // on the same topic: once it is here, any repeat was read and handled.
    ASSERT_TRUE(m_log.WaitCount("OnRspInputOrder", 1));
    EXPECT_EQ(m_log.Count("OnRspAuthenticate"), 1);
    EXPECT_EQ(m_log.Count("OnRspUserLogin"), 1);
    EXPECT_EQ(m_log.Count("OnRspInputOrder"), 1);
    EXPECT_EQ(m_log.Count("OnRspQryMaxOrderVolume"), 2);
    EXPECT_EQ(m_log.Count("OnRtnTrade"), 2);
    std::vector<std::string> seen = ReturnsSeen(m_log);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"public-1", "public-2"}));
    // Counted once each (after each callback returns): the dialog topic
    // carries the authentication and order answers (the login's answer
    // travels outside the topic).
    EXPECT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("DialogRsp.con")) == Header(0, 2); }));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("QueryRsp.con")) == Header(0, 2); }));
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), 0);
}

INSTANTIATE_TEST_SUITE_P(Topics, LoginInTheAuthenticationAnswer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OwnTopics" : "SharedTopics";
                         });
