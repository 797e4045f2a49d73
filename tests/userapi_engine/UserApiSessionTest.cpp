#include "tests/userapi_engine/UserApiTestSupport.h"

#include "datastruct/DayNumber.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "support/BlockingCall.h"
#include "support/UnderWine.h"
#include "support/DeathText.h"
#include "tests/nsprotocol/CTestNameServer.h"
#include "tools/testfront/FieldPacking.h"
#include "support/LoopbackListener.h"
#include "support/ReconnectClock.h"
#include "support/StackResidue.h"
#ifdef __linux__
#include "support/ThreadStack.h"
#endif
#include "support/Wait.h"
#include "support/FlowFileBytes.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/terminal/IMachineInfo.h"
#include "userapi_se/terminal/SystemInfo.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>

namespace {

std::vector<TTestFrontRequest> RequestsWithTid(CTestFront* front, uint32_t tid)
{
    std::vector<TTestFrontRequest> out;
    for (const TTestFrontRequest& r : front->GetRequests())
        if (r.package.tid == tid)
            out.push_back(r);
    return out;
}

// A password of 29 characters, longer than the 16 bytes that protection
// encrypts (the rest goes as given), and of this call alone: buffers are
// searched whole, and fresh storage may hold what an earlier run of a test
// in the process left on the heap (the front's and the test's copies),
// which is no byte of this object's. kind tells a run's passwords apart.
std::string RunPassword(char kind)
{
    static std::atomic<int> s_run{0};
    char run[16];
    snprintf(run, sizeof(run), "%07d", ++s_run % 10000000);
    return std::string("Pw7-protected16b") + kind + run + "-tail";
}
} // namespace

TEST_F(UserApiFixture, NewFlowPathCreatesTheFilesAndStartsAtDayZero)
{
    MakeApi(m_dir.Prefix() + "md");
    EXPECT_STREQ(m_api->GetTradingDay(), "19800100");
    for (const char* name : {"mdDialogRsp.con", "mdQueryRsp.con", "mdTradingDay.con"})
        EXPECT_EQ(ReadFile(m_dir.File(name)), std::string(6, '\0')) << name;
    EXPECT_EQ(m_api->Join(), 1); // before Init
}

TEST_F(UserApiFixture, HandshakeIsTheFirstPackageAndFrontConnectedFollowsVerification)
{
    Connect();
    std::vector<TTestFrontRequest> requests = m_front->GetFront()->GetRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].package.tid, TID_ReqApiHandshake);
    EXPECT_EQ(requests[0].package.requestId, 0);
    EXPECT_EQ(requests[1].package.tid, TID_ReqVerifyApiKey);
    EXPECT_EQ(m_front->GetKeyVersions(), std::vector<std::string>{"XYX_71753069_B5"});
    EXPECT_EQ(m_front->GetVerifiedCount(), 1);
    EXPECT_EQ(m_log.Count("OnFrontConnected"), 1);
    EXPECT_EQ(m_log.Count("OnRspError"), 0);
}

TEST_F(UserApiFixture, NoFrontConnectedAndNoLoginWithoutVerification)
{
    TTradingFrontOptions options;
    options.handshake = TTradingFrontOptions::HANDSHAKE_SILENT;
    MakeFront(options);
    MakeApi(m_dir.Prefix());
    StartApi();
    ASSERT_TRUE(m_front->WaitFor([&] { return m_front->GetKeyVersions().size() == 1; }, kWaitMs));
    CZEBReqUserLoginField login = MakeLogin("pw");
    EXPECT_EQ(m_api->ReqUserLogin(&login, 1), -1);
    // Whatever the front sent before the refusal has been handled when the
    // refusal is reported.
    m_front->GetFront()->SendToAll(HandshakeRefused());
    ASSERT_TRUE(WaitForRefusal(m_log));
    EXPECT_EQ(m_log.Count("OnFrontConnected"), 0);

    // A verification answer that no verification asked for is dropped: it
    // neither makes the (unset) key usable for a password nor tells the
    // application to log in.
    CZEBRspInfoField ok;
    memset(&ok, 0, sizeof(ok));
    std::string okBytes(static_cast<size_t>(g_CZEBRspInfoFieldDescribe.GetStreamSize()), '\0');
    g_CZEBRspInfoFieldDescribe.Pack(&ok, &okBytes[0]);
    TTestPackage unsolicited;
    unsolicited.tid = TID_RspVerifyApiKey;
    unsolicited.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), okBytes);
    m_front->GetFront()->SendToAll(unsolicited);
    m_front->GetFront()->SendToAll(HandshakeRefused());
    ASSERT_TRUE(WaitForRefusal(m_log, 2));
    EXPECT_EQ(m_log.Count("OnFrontConnected"), 0);
    EXPECT_EQ(m_api->ReqUserLogin(&login, 2), -1);
    EXPECT_TRUE(RequestsWithTid(m_front->GetFront(), TID_ReqUserLogin).empty());
}

TEST_F(UserApiFixture, EachHandshakeFailureReportsItsError)
{
    struct TCase
    {
        TTradingFrontOptions::EHandshake mode;
        int errorId;
        const char* message;
        bool verifySent;
    };
    const TCase cases[] = {
        {TTradingFrontOptions::HANDSHAKE_ERROR, 1, "unsupported key version", false},
        {TTradingFrontOptions::HANDSHAKE_NO_FIELD, 4040, "ZRN:API Front shake hand err: no field", false},
        {TTradingFrontOptions::HANDSHAKE_BAD_DATA, 4040, "ZRN:API Front shake hand err: decode err", false},
        {TTradingFrontOptions::HANDSHAKE_BAD_LENGTH, 4040, "ZRN:API Front shake hand err: decode err", false},
        {TTradingFrontOptions::HANDSHAKE_LONG_SECRET, 4040, "ZRN:API Front shake hand err: decode err", false},
        {TTradingFrontOptions::HANDSHAKE_VERIFY_ERROR, 4040, "ZRN:API Front shake hand err", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.message);
        CEventLog log;
        TTradingFrontOptions options;
        options.handshake = c.mode;
        CTestTradingFront front(options);
        ASSERT_TRUE(front.Start());
        CTempDir dir;
        CSelectReactor* reactor = new CSelectReactor();
        CTestUserApi* api = new CTestUserApi(dir.Prefix().c_str(), reactor);
        CRecordingSpi spi(&log);
        api->RegisterSpi(&spi);
        api->SetReconnectInterval(100);
        std::string address = front.GetAddress();
        api->RegisterFront(&address[0]);
        api->Init();
        ASSERT_TRUE(log.WaitCount("OnRspError", 1));
        std::vector<TUserEvent> errors = log.Named("OnRspError");
        EXPECT_EQ(errors[0].errorId, c.errorId);
        EXPECT_EQ(errors[0].errorMsg, c.message);
        EXPECT_TRUE(errors[0].isLast);
        EXPECT_EQ(RequestsWithTid(front.GetFront(), TID_ReqVerifyApiKey).size(), c.verifySent ? 1u : 0u);
        EXPECT_EQ(log.Count("OnFrontConnected"), 0);
        // The session stays open; the exchange is not repeated.
        EXPECT_EQ(front.GetFront()->GetAcceptCount(), 1);
        api->Release();
    }
}

TEST_F(UserApiFixture, AuthenticationChallengeIsAnsweredUnderTheAuthCode)
{
    TTradingFrontOptions options;
    options.challenge = true;
    options.authCode = "0123456789ABCDEFxyz"; // only the first 16 characters are the key
    Connect(options);
    CZEBReqAuthenticateField auth = MakeAuthenticate("0123456789ABCDEFxyz");
    ASSERT_EQ(m_api->ReqAuthenticate(&auth, 42), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspAuthenticate", 1));
    std::vector<TUserEvent> results = m_log.Named("OnRspAuthenticate");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].hasField);
    EXPECT_EQ(results[0].errorId, 0);
    EXPECT_EQ(results[0].requestId, 42);
    EXPECT_TRUE(results[0].isLast);
    EXPECT_EQ(results[0].text, "4");
    EXPECT_EQ(m_front->GetGoodAnswerCount(), 1);
    std::vector<TTestFrontRequest> sent = RequestsWithTid(m_front->GetFront(), TID_ReqAuthenticate);
    ASSERT_EQ(sent.size(), 2u);
    // The code itself never travels; the answer goes under the response's id.
    for (const TTestFrontRequest& r : sent)
        for (const TTestField& f : r.package.fields)
            EXPECT_EQ(f.data.find("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(sent[1].package.requestId, 42);
}

TEST_F(UserApiFixture, WrongAuthCodeGetsTheFrontsRefusal)
{
    TTradingFrontOptions options;
    options.challenge = true;
    options.authCode = "right-code";
    Connect(options);
    CZEBReqAuthenticateField auth = MakeAuthenticate("wrong-code");
    ASSERT_EQ(m_api->ReqAuthenticate(&auth, 1), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspAuthenticate", 1));
    EXPECT_EQ(m_log.Named("OnRspAuthenticate")[0].errorId, 63);
    EXPECT_EQ(m_front->GetBadAnswerCount(), 1);
}

TEST_F(UserApiFixture, LoginCarriesEntriesPerResumeTypeAndAPasswordOnlyTheFrontCanRead)
{
    WriteFile(m_dir.File("Private.con"), Header(static_cast<uint16_t>(DateToDayNumber("20240910")), 1200));
    MakeFront();
    MakeApi(m_dir.Prefix());
    m_api->SubscribePrivateTopic(0);
    m_api->SubscribePrivateTopic(1); // one subscriber, the later resume type
    m_api->SubscribePublicTopic(2);
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login("pw-6ch");

    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].password, "pw-6ch");
    EXPECT_EQ(logins[0].interfaceProductInfo, "QUARN User");
    EXPECT_EQ(logins[0].protocolInfo, "WEVO 17");
    EXPECT_EQ(logins[0].clientIPAddress, "");
    EXPECT_EQ(logins[0].tradingDay, "19800100");
    EXPECT_EQ(logins[0].macAddress.size(), 17u);
    std::vector<std::pair<int16_t, int32_t>> entries = {{1, 0}, {2, 1200}, {3, -1}, {4, 0}};
    EXPECT_EQ(logins[0].entries, entries);
    // The password never leaves in clear.
    std::vector<TTestFrontRequest> sent = RequestsWithTid(m_front->GetFront(), TID_ReqUserLogin);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].package.fields[0].data.find("pw-6ch"), std::string::npos);

    std::vector<TUserEvent> answers = m_log.Named("OnRspUserLogin");
    EXPECT_EQ(answers[0].text, "20240910");
    EXPECT_EQ(answers[0].requestId, 7);
    EXPECT_STREQ(m_api->GetTradingDay(), "20240910");
}

// The login (sent outside the flows) and a password update (sent from the
// dialog flow by its publish end point) leave nothing of their passwords in
// the session's reused send buffers once the front has them: neither the
// protected block nor the bytes behind it.
TEST_F(UserApiFixture, PasswordsAreWipedFromTheSessionsSendBuffersOnceSent)
{
    const std::string loginPassword = RunPassword('L');
    const std::string oldPassword = RunPassword('O');
    const std::string newPassword = RunPassword('N');
    Connect();
    Login(loginPassword.c_str());
    std::vector<TTestFrontRequest> logins = RequestsWithTid(m_front->GetFront(), TID_ReqUserLogin);
    ASSERT_EQ(logins.size(), 1u);
    // The password member of the login as sent: at offset 36, 41 bytes.
    const std::string& login = logins[0].package.fields[0].data;
    ASSERT_GE(login.size(), 77u);
    const std::string loginBlock = login.substr(36, 16);
    const std::string loginTail = login.substr(52, 8);

    CZEBUserPasswordUpdateField update;
    memset(&update, 0, sizeof(update));
    strcpy(update.BrokerID, "9999");
    strcpy(update.UserID, "trader01");
    strcpy(update.OldPassword, oldPassword.c_str());
    strcpy(update.NewPassword, newPassword.c_str());
    ASSERT_EQ(0, m_api->ReqUserPasswordUpdate(&update, 8));
    ASSERT_TRUE(kqtest::WaitUntil(
        [&] { return RequestsWithTid(m_front->GetFront(), TID_ReqUserPasswordUpdate).size() == 1; }));
    // The front may read the request before the thread that wrote it has
    // wiped what it wrote from: a synchronous event of the API reactor is
    // handled once that reactor's publishing has returned.
    m_api->GetApiReactor()->SendEvent(nullptr, kqtest::kSettleEvent, 0, nullptr);
    // The members as sent: the old password at offset 27, the new at 68.
    const std::string sent = RequestsWithTid(m_front->GetFront(), TID_ReqUserPasswordUpdate)[0].package.fields[0].data;
    ASSERT_GE(sent.size(), 109u);

    struct TCase
    {
        const char* name;
        std::string bytes;
    };
    const TCase cases[] = {
        {"login's protected block", loginBlock},
        {"login's bytes behind the block", loginTail},
        {"old password's protected block", sent.substr(27, 16)},
        {"old password's bytes behind it", sent.substr(43, 8)},
        {"new password's protected block", sent.substr(68, 16)},
        {"new password's bytes behind it", sent.substr(84, 8)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(m_api->SessionBuffersHold(c.bytes));
    }
}

// Once ReqUserLogin has returned, the password's clear bytes behind the
// protected block are neither in the object (the login record is needed
// only while the package is built) nor in what the call left on the
// caller's stack.
TEST_F(UserApiFixture, ALoginLeavesNoPasswordInTheObjectOrOnTheCallersStack)
{
    const std::string password = RunPassword('L');
    ASSERT_EQ(password.size(), 29u);
    const std::string tail = password.substr(16);
    Connect();
    CZEBReqUserLoginField login = MakeLogin(password.c_str());
    int rc = -1;
    const std::string stack = kqtest::StackAfterCall([&] { rc = m_api->ReqUserLogin(&login, 7); });
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(m_api->ObjectHolds(tail)) << "the object";
    EXPECT_FALSE(kqtest::HoldsSecretRun(stack.data(), stack.size(), tail, tail.size())) << "the caller's stack";
    // The front got it all the same.
    ASSERT_TRUE(m_log.WaitCount("OnRspUserLogin", 1));
    EXPECT_EQ(m_front->GetLogins()[0].password, password);
}

// The front's answer to a password update echoes both members, their clear
// bytes included: the receive buffers that held it, coded or plain, are
// wiped when freed. Ordinary answers leave the buffers as they are (the
// receive path's speed).
class UserApiReceiveFixture : public UserApiFixture,
                              public ::testing::WithParamInterface<TTestFrontOptions::ECompress>
{
};

TEST_P(UserApiReceiveFixture, BuffersThatReceivedAPasswordUpdateAnswerAreWipedWhenFreed)
{
    m_frontOptions.compress = GetParam();
    const bool coded = GetParam() == TTestFrontOptions::COMPRESS_ZERORUN;
    Connect();
    Login(RunPassword('L').c_str());
    ASSERT_EQ(m_api->Order("1", 2), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspInputOrder", 1));
    for (const CTestUserApi::TReceiveBuffer& b : m_api->ReceiveBuffers("-")) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(b.marked);
    }

    const std::string oldPassword = RunPassword('O');
    const std::string newPassword = RunPassword('N');
    CZEBUserPasswordUpdateField update;
    memset(&update, 0, sizeof(update));
    strcpy(update.BrokerID, "9999");
    strcpy(update.UserID, "trader01");
    strcpy(update.OldPassword, oldPassword.c_str());
    strcpy(update.NewPassword, newPassword.c_str());
    ASSERT_EQ(0, m_api->ReqUserPasswordUpdate(&update, 8));
    ASSERT_TRUE(m_log.WaitCount("OnRspUserPasswordUpdate", 1));

    for (const std::string& tail : {oldPassword.substr(16), newPassword.substr(16)}) {
        std::vector<CTestUserApi::TReceiveBuffer> buffers = m_api->ReceiveBuffers(tail);
        ASSERT_EQ(buffers.size(), 2u);
        // The channel's buffer held the answer either way; the decoding one
        // only when it came coded.
        EXPECT_TRUE(buffers[0].marked);
        EXPECT_EQ(coded, buffers[1].marked);
        for (const CTestUserApi::TReceiveBuffer& b : buffers) {
            SCOPED_TRACE(b.name);
            EXPECT_TRUE(!b.holds || b.marked);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CodedAndPlain, UserApiReceiveFixture,
                         ::testing::Values(TTestFrontOptions::COMPRESS_PLAIN, TTestFrontOptions::COMPRESS_ZERORUN));

#ifdef __linux__
namespace {
// What the API reactor thread left on its stack (recorded from a callback
// under stackMutex), read once the object is released and the thread has
// ended; empty when the stack is no longer mapped.
std::string LeftOnStack(std::mutex& stackMutex, const kqtest::TMemoryRange& stack)
{
    kqtest::TMemoryRange reactorStack;
    {
        std::lock_guard<std::mutex> guard(stackMutex);
        reactorStack = stack;
    }
    if (reactorStack.size == 0) {
        ADD_FAILURE() << "no callback recorded the reactor thread's stack";
        return std::string();
    }
    size_t readable = 0;
    const std::string bytes = kqtest::ReadMemory(reactorStack, &readable);
    return readable == 0 ? std::string() : bytes;
}
} // namespace

// The answers to a user and a trading-account password update echo both
// passwords, their clear bytes behind the protected block included, and are
// decoded on the API reactor's thread (the login's answer handler and the
// dispatcher) and handed to callbacks that copy them into locals. Once the
// object is released and that thread has ended, its stack, which stays
// mapped for a later thread, holds nothing of them.
TEST_F(UserApiFixture, NoPasswordOfAnAnswerStaysOnTheReactorsStackAfterRelease)
{
    Connect();
    Login(RunPassword('L').c_str());
    m_spi->CopyFieldsToTheStack();
    std::mutex stackMutex;
    kqtest::TMemoryRange stack;
    m_spi->SetEventHook([&](const TUserEvent& e) {
        if (e.name == "OnRspUserPasswordUpdate" || e.name == "OnRspTradingAccountPasswordUpdate") {
            std::lock_guard<std::mutex> guard(stackMutex);
            stack = kqtest::ThisThreadsStack();
        }
    });

    std::vector<std::string> passwords;
    for (char kind : {'O', 'N', 'o', 'n'})
        passwords.push_back(RunPassword(kind));
    CZEBUserPasswordUpdateField user;
    memset(&user, 0, sizeof(user));
    strcpy(user.BrokerID, "9999");
    strcpy(user.UserID, "trader01");
    strcpy(user.OldPassword, passwords[0].c_str());
    strcpy(user.NewPassword, passwords[1].c_str());
    ASSERT_EQ(0, m_api->ReqUserPasswordUpdate(&user, 8));
    CZEBTradingAccountPasswordUpdateField account;
    memset(&account, 0, sizeof(account));
    strcpy(account.BrokerID, "9999");
    strcpy(account.AccountID, "00001");
    strcpy(account.OldPassword, passwords[2].c_str());
    strcpy(account.NewPassword, passwords[3].c_str());
    ASSERT_EQ(0, m_api->ReqTradingAccountPasswordUpdate(&account, 9));
    ASSERT_TRUE(m_log.WaitCount("OnRspUserPasswordUpdate", 1));
    ASSERT_TRUE(m_log.WaitCount("OnRspTradingAccountPasswordUpdate", 1));
    ReleaseApi();

    const std::string bytes = LeftOnStack(stackMutex, stack);
    if (bytes.empty())
        GTEST_SKIP() << "the ended thread's stack is no longer mapped: nothing of it is left to read";
    for (const std::string& password : passwords) {
        const std::string tail = password.substr(16);
        EXPECT_FALSE(kqtest::HoldsSecretRun(bytes.data(), bytes.size(), tail, tail.size())) << tail;
    }
}

// Not only passwords: the answer to an authentication code's insertion
// echoes the code and the one before it, and a return delivers an account's
// token. Both are decoded and handed to their callbacks (which copy them
// into locals) on the API reactor's thread; once the object is released and
// that thread has ended, its stack holds nothing of them. A receive buffer that holds one is marked to be
// wiped when freed.
TEST_F(UserApiFixture, NoAuthenticationCodeOrTokenStaysOnTheReactorsStackAfterRelease)
{
    MakeFront();
    MakeApi(m_dir.Prefix());
    m_api->SubscribePrivateTopic(0);
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login(RunPassword('L').c_str());
    m_spi->CopyFieldsToTheStack();
    std::mutex stackMutex;
    kqtest::TMemoryRange stack;
    m_spi->SetEventHook([&](const TUserEvent& e) {
        if (e.name == "OnRspInsertAuthenticationCode" || e.name == "OnRtnCFMMCTradingAccountToken") {
            std::lock_guard<std::mutex> guard(stackMutex);
            stack = kqtest::ThisThreadsStack();
        }
    });

    // Each as long as its member takes, unique to the run.
    const std::string runId = RunPassword('-').substr(17, 7);
    const std::string authCode = "AuthC" + runId + "code";
    const std::string preAuthCode = "PreAC" + runId + "code";
    const std::string token = "Token" + runId + "tok-end!";
    CZEBAuthenticationCodeField code;
    memset(&code, 0, sizeof(code));
    strcpy(code.BrokerID, "9999");
    strcpy(code.UserProductInfo, "testapp");
    ASSERT_EQ(authCode.size(), sizeof(code.AuthCode) - 1);
    strcpy(code.AuthCode, authCode.c_str());
    strcpy(code.PreAuthCode, preAuthCode.c_str());
    ASSERT_EQ(0, m_api->ReqInsertAuthenticationCode(&code, 8));

    CZEBCFMMCTradingAccountTokenField account;
    memset(&account, 0, sizeof(account));
    strcpy(account.BrokerID, "9999");
    strcpy(account.ParticipantID, "9999");
    strcpy(account.AccountID, "00001");
    account.KeyID = 3;
    ASSERT_EQ(token.size(), sizeof(account.Token) - 1);
    strcpy(account.Token, token.c_str());
    TTestPackage tokenReturn;
    tokenReturn.tid = TID_RtnCFMMCTradingAccountToken;
    tokenReturn.Add(g_CZEBCFMMCTradingAccountTokenFieldDescribe.GetFieldID(),
                    testfront::Pack(g_CZEBCFMMCTradingAccountTokenFieldDescribe, account));
    m_front->PublishPrivate("trader01", tokenReturn);
    ASSERT_TRUE(m_log.WaitCount("OnRspInsertAuthenticationCode", 1));
    ASSERT_TRUE(m_log.WaitCount("OnRtnCFMMCTradingAccountToken", 1));
    // A receive buffer that still holds one of them is marked.
    for (const std::string& secret : {authCode, preAuthCode, token})
        for (const CTestUserApi::TReceiveBuffer& b : m_api->ReceiveBuffers(secret))
            EXPECT_TRUE(!b.holds || b.marked) << b.name << " " << secret;
    ReleaseApi();

    const std::string bytes = LeftOnStack(stackMutex, stack);
    if (bytes.empty())
        GTEST_SKIP() << "the ended thread's stack is no longer mapped: nothing of it is left to read";
    for (const std::string& secret : {authCode, preAuthCode, token})
        EXPECT_FALSE(kqtest::HoldsSecretRun(bytes.data(), bytes.size(), secret, 8)) << secret;
}
#endif

TEST_F(UserApiFixture, TradingDayChangeZeroesPrivateAndPublicCounts)
{
    uint16_t oldDay = static_cast<uint16_t>(DateToDayNumber("20240909"));
    WriteFile(m_dir.File("Private.con"), Header(oldDay, 5));
    WriteFile(m_dir.File("Public.con"), Header(oldDay, 9));
    WriteFile(m_dir.File("TradingDay.con"), Header(oldDay, 0));
    MakeFront();
    MakeApi(m_dir.Prefix());
    EXPECT_STREQ(m_api->GetTradingDay(), "20240909");
    m_api->SubscribePrivateTopic(1);
    m_api->SubscribePublicTopic(1);
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));

    // A refused login with another day changes nothing.
    m_front->SetLoginError(3);
    Login("pw");
    EXPECT_EQ(m_log.Named("OnRspUserLogin")[0].errorId, 3);
    EXPECT_STREQ(m_api->GetTradingDay(), "20240909");
    EXPECT_EQ(ReadFile(m_dir.File("Private.con")), Header(oldDay, 5));

    // An impossible day is not taken either.
    m_front->SetLoginError(0);
    m_front->SetTradingDay("20241332");
    Login("pw", 2);
    EXPECT_STREQ(m_api->GetTradingDay(), "20240909");
    EXPECT_EQ(ReadFile(m_dir.File("Public.con")), Header(oldDay, 9));

    m_front->SetTradingDay("20240910");
    Login("pw", 3);
    uint16_t newDay = static_cast<uint16_t>(DateToDayNumber("20240910"));
    EXPECT_STREQ(m_api->GetTradingDay(), "20240910");
    EXPECT_EQ(ReadFile(m_dir.File("Private.con")), Header(newDay, 0));
    EXPECT_EQ(ReadFile(m_dir.File("Public.con")), Header(newDay, 0));
    EXPECT_EQ(ReadFile(m_dir.File("TradingDay.con")), Header(newDay, 0));
    // Logins after it resume from 0.
    Login("pw", 4);
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 4u);
    EXPECT_EQ(logins[0].entries[1], std::make_pair(int16_t(2), int32_t(5)));
    EXPECT_EQ(logins[3].entries[1], std::make_pair(int16_t(2), int32_t(0)));
    EXPECT_EQ(logins[3].entries[2], std::make_pair(int16_t(3), int32_t(0)));
}

// The trading day is read on another thread in a loop while login answers
// change it: every text read is one whole day, and a pointer taken before
// the changes still shows its own day after them, while a new call gives
// the last day.
TEST_F(UserApiFixture, TheTradingDayReadWhileLoginsChangeItIsAlwaysAWholeDay)
{
    const std::vector<std::string> days = {"20240910", "20240911", "20240912"};
    Connect();
    Login();
    const char* held = m_api->GetTradingDay();
    ASSERT_STREQ(held, "20240910");

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (!stop.load()) {
            std::string day = m_api->GetTradingDay();
            if (std::find(days.begin(), days.end(), day) == days.end())
                torn.push_back(day);
            reads.fetch_add(1);
        }
    });
    const int kLogins = 31; // ends on another day than the held one
    for (int i = 1; i <= kLogins; ++i) {
        m_front->SetTradingDay(days[static_cast<size_t>(i) % days.size()]);
        Login("secret-pw", 1 + i);
    }
    // The reader has read at least once after the last change.
    int seen = reads.load();
    ASSERT_TRUE(kqtest::WaitUntil([&] { return reads.load() > seen; }));
    stop.store(true);
    reader.join();

    EXPECT_TRUE(torn.empty()) << torn.size() << " torn, the first " << torn[0];
    EXPECT_STREQ(held, "20240910");
    EXPECT_EQ(std::string(m_api->GetTradingDay()), days[kLogins % days.size()]);
    for (const TUserEvent& e : m_log.Named("OnRspUserLogin"))
        EXPECT_EQ(e.errorId, 0);
}

TEST_F(UserApiFixture, AnswersOnDialogAndQueryTopicsAndTheThrottle)
{
    Connect();
    m_front->HoldQueries();
    ASSERT_EQ(m_api->Order("ref-1", 11), 0);
    ASSERT_EQ(m_api->Query("query-1", 12), 0);
    ASSERT_TRUE(m_front->GetFront()->WaitForRequests(4, kWaitMs)); // handshake, verify, order, query
    EXPECT_EQ(m_api->Query("query-2", 13), -2);
    m_throttleClock.Advance(31000);
    m_front->ReleaseQueries();
    ASSERT_TRUE(m_log.WaitCount("OnRspInputOrder", 1));
    ASSERT_TRUE(m_log.WaitCount("OnRspQryMaxOrderVolume", 1));
    TUserEvent order = m_log.Named("OnRspInputOrder")[0];
    EXPECT_EQ(order.text, "ref-1");
    EXPECT_EQ(order.requestId, 11);
    EXPECT_TRUE(order.isLast);
    EXPECT_EQ(m_log.Named("OnRspQryMaxOrderVolume")[0].text, "query-1");
    // In a new second one query goes; while it is outstanding another is
    // refused with -2, once answered with -3 (rate) until the next second.
    m_front->HoldQueries();
    ASSERT_EQ(m_api->Query("query-3", 14), 0);
    EXPECT_EQ(m_api->Query("query-3b", 14), -2);
    m_front->ReleaseQueries();
    ASSERT_TRUE(m_log.WaitCount("OnRspQryMaxOrderVolume", 2));
    EXPECT_EQ(m_api->Query("query-3c", 14), -3);
    m_throttleClock.Advance(1000);
    EXPECT_EQ(m_api->Query("query-4", 15), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspQryMaxOrderVolume", 3));
    // The answers came on the topics the front numbered; the local counts
    // follow (written after each callback).
    EXPECT_EQ(m_front->GetFront()->GetTopicCount(1), 1u);
    EXPECT_EQ(m_front->GetFront()->GetTopicCount(4), 3u);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("QueryRsp.con")) == Header(0, 3); }));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("DialogRsp.con")) == Header(0, 1); }));
}

// An operator empties a flow file while the client runs: the file is
// written again from the count in memory at the next look (the count of
// the next answer, or the look every second), with one line naming it; the
// count goes on from where it was.
TEST_F(UserApiFixture, AFlowFileEmptiedWhileRunningIsWrittenAgainFromItsCount)
{
    Connect();
    ASSERT_EQ(m_api->Query("query-1", 12), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspQryMaxOrderVolume", 1));
    std::string path = m_dir.File("QueryRsp.con");
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(path) == Header(0, 1); }));

    testing::internal::CaptureStdout();
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    m_throttleClock.Advance(1000);
    ASSERT_EQ(m_api->Query("query-2", 13), 0);
    EXPECT_TRUE(m_log.WaitCount("OnRspQryMaxOrderVolume", 2));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return ReadFile(path) == Header(0, 2); }));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_log.Named("OnRspQryMaxOrderVolume").back().text, "query-2");
    size_t first = printed.find(FlowPathText(path) + " was cut to 0 bytes: written again from the count in memory");
    EXPECT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(FlowPathText(path), first + 1), std::string::npos) << printed;
}

TEST_F(UserApiFixture, QueryRateFromTheLoginAndFrontVersion)
{
    TTradingFrontOptions options;
    options.queryFreq = 3;
    Connect(options);
    Login();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_api->Query("q", i), 0) << i;
        ASSERT_TRUE(m_log.WaitCount("OnRspQryMaxOrderVolume", i + 1));
    }
    EXPECT_EQ(m_api->Query("q", 9), -3);
}

TEST_F(UserApiFixture, ReturnsResumeAcrossReconnectionWithNothingLostOrRepeated)
{
    TTradingFrontOptions options;
    options.challenge = true;
    options.authCode = "code";
    MakeFront(options);
    for (int i = 1; i <= 3; ++i)
        m_front->PublishOrderReturn(2, "private-" + std::to_string(i));
    m_front->PublishOrderReturn(3, "public-1");
    MakeApi(m_dir.Prefix());
    m_api->SubscribePrivateTopic(0);
    m_api->SubscribePublicTopic(1);
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    CZEBReqAuthenticateField auth = MakeAuthenticate("code");
    ASSERT_EQ(m_api->ReqAuthenticate(&auth, 1), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspAuthenticate", 1));
    Login();
    ASSERT_TRUE(m_log.WaitCount("OnRtnOrder", 4));

    // Lost: more returns come meanwhile.
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));
    for (int i = 4; i <= 5; ++i)
        m_front->PublishOrderReturn(2, "private-" + std::to_string(i));
    m_front->PublishOrderReturn(3, "public-2");

    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 2));
    m_api->SubscribePrivateTopic(1); // resume from the local count from now on
    ASSERT_EQ(m_api->ReqAuthenticate(&auth, 2), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspAuthenticate", 2));
    Login("secret-pw", 2);
    ASSERT_TRUE(m_log.WaitCount("OnRtnOrder", 7));
    // A return repeated by the resumption would have come before the
    // refusal the front sends now.
    m_front->GetFront()->SendToAll(HandshakeRefused());
    ASSERT_TRUE(WaitForRefusal(m_log));

    std::vector<std::string> privateSeen, publicSeen;
    for (const TUserEvent& e : m_log.Named("OnRtnOrder"))
        (e.text.compare(0, 7, "private") == 0 ? privateSeen : publicSeen).push_back(e.text);
    EXPECT_EQ(privateSeen, (std::vector<std::string>{"private-1", "private-2", "private-3", "private-4", "private-5"}));
    EXPECT_EQ(publicSeen, (std::vector<std::string>{"public-1", "public-2"}));
    EXPECT_EQ(m_front->GetGoodAnswerCount(), 2);
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), 1);
    // Each session ran the exchange again with a secret of its own.
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].password, "secret-pw");
    EXPECT_NE(logins[0].connection, logins[1].connection);
    // Resumed from what had arrived before the loss.
    EXPECT_EQ(logins[1].entries[1], std::make_pair(int16_t(2), int32_t(3)));
}

TEST_F(UserApiFixture, RequestFromInsideOnFrontDisconnectedGetsMinusOne)
{
    Connect();
    std::atomic<int> inside(99);
    m_spi->SetDisconnectedHook([&] { inside = m_api->Order("x", 1); });
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));
    EXPECT_EQ(inside, -1);
    EXPECT_EQ(m_log.Named("OnFrontDisconnected")[0].value, 0x1001);
}

TEST_F(UserApiFixture, HeartbeatWarningThenTimeout)
{
    MakeFront();
    MakeApi(m_dir.Prefix());
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    // Its callback shows that everything the front wrote was read, and the
    // front writes nothing after it.
    m_front->GetFront()->SilenceAfter(HandshakeRefused());
    ASSERT_TRUE(WaitForRefusal(m_log));
    m_clock.Advance(61000);
    ASSERT_TRUE(m_log.WaitCount("OnHeartBeatWarning", 1));
    EXPECT_GE(m_log.Named("OnHeartBeatWarning")[0].value, 60);
    testing::internal::CaptureStdout();
    m_clock.Advance(61000);
    bool lost = m_log.WaitCount("OnFrontDisconnected", 1);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(lost);
    EXPECT_EQ(m_log.Named("OnFrontDisconnected")[0].value, 0x2001);
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), 1);
    // The session's address as the system's printf writes a pointer (with
    // "0x" on Linux, without on Windows).
    EXPECT_TRUE(std::regex_search(
        printed,
        std::regex(
            "CQuarnWevoUserApiImplBase::OnSessionDisconnected\\[(0x)?[0-9a-fA-F]+\\]\\[ *-?[0-9]+\\]\\[ 8193\\]\n")))
        << printed;
}

TEST_F(UserApiFixture, DisseminationNoticeSetsCountsOfSubscribedTopicsOnly)
{
    MakeFront();
    MakeApi(m_dir.Prefix());
    m_api->SubscribePrivateTopic(1);
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    TTestPackage notice;
    notice.tid = TID_RtnDissemination;
    // A negative count is skipped; the last entry (query topic) tells when
    // the notice has been handled.
    for (auto entry : {std::make_pair(2, 77), std::make_pair(5, 12), std::make_pair(2, -3), std::make_pair(4, 55)}) {
        std::string data(6, '\0');
        CTestFrontCodec::PutU16(&data[0], static_cast<uint16_t>(entry.first));
        CTestFrontCodec::PutU32(&data[2], static_cast<uint32_t>(entry.second));
        notice.Add(FID_CZEBDisseminationField, data);
    }
    m_front->GetFront()->SendToAll(notice);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return ReadFile(m_dir.File("QueryRsp.con")) == Header(0, 55); }));
    EXPECT_EQ(ReadFile(m_dir.File("Private.con")), Header(0, 77));
}

TEST_F(UserApiFixture, SystemInformationIsCheckedAndSentOutsideTheFlows)
{
    MakeFront();
    MakeApi(m_dir.Prefix());
    CZEBUserSystemInfoField info = MakeSystemInfo();
    EXPECT_EQ(m_api->SubmitUserSystemInfo(&info), -1); // no session yet
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    CZEBUserSystemInfoField bad = info;
    strcpy(bad.ClientAppID, "a@b");
    EXPECT_EQ(m_api->SubmitUserSystemInfo(&bad), -5);
    EXPECT_EQ(m_api->SubmitUserSystemInfo(&info), 0);
    ASSERT_TRUE(m_front->WaitFor([&] { return m_front->GetSystemInfos().size() == 1; }, kWaitMs));
    TTradingFrontSystemInfo got = m_front->GetSystemInfos()[0];
    EXPECT_EQ(got.requestId, 1000u);
    EXPECT_EQ(got.userId, "trader01");
    EXPECT_EQ(got.length, 264);
}

TEST_F(UserApiFixture, ReleaseWithALiveSessionCallsNothing)
{
    Connect();
    Login();
    m_api->Init(); // a second Init starts nothing
    ReleaseApi();
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), 0);
}

using UserApiDeathTest = UserApiFixture;

TEST_F(UserApiDeathTest, ReleaseFromACallbackIsADesignError)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            Connect();
            m_spi->SetEventHook([&](const TUserEvent&) { m_api->Release(); });
            m_api->Order("x", 1);
            // The callback ends the process; nothing opens this gate.
            kqtest::Gate().Wait();
        },
        ::testing::ExitedWithCode(1), "DesignError:Release called from a callback");
}

namespace {
// A machine that gives only its clock: every other item stays empty.
class CClockOnlyMachine : public IMachineInfo
{
public:
    bool GetLocalTime(struct tm* pTime) override
    {
        memset(pTime, 0, sizeof(*pTime));
        pTime->tm_year = 124;
        pTime->tm_mon = 8;
        pTime->tm_mday = 10;
        pTime->tm_hour = 9;
        pTime->tm_min = 15;
        return true;
    }
    int GetInterfaces(std::vector<CNetInterfaceRecord>&) override { return -1; }
    int GetSystemName(std::string&, std::string&) override { return -1; }
    bool CpuId(uint32_t, uint32_t*) override { return false; }
    bool ReadFile(const std::string&, std::string&, size_t) override { return false; }
    bool ListDirectory(const std::string&, std::vector<std::string>&) override { return false; }
    bool StatFileSystem(const std::string&, uint64_t*, uint64_t*) override { return false; }
};
} // namespace

TEST_F(UserApiFixture, SystemInformationBlockIsReadByTheFront)
{
    Connect();
    CClockOnlyMachine machine;
    CZEBUserSystemInfoField info;
    memset(&info, 0, sizeof(info));
    strcpy(info.BrokerID, "9999");
    strcpy(info.UserID, "trader01");
    CollectSystemInfo(machine, info.ClientSystemInfo, &info.ClientSystemInfoLen);
    ASSERT_EQ(info.ClientSystemInfoLen, kSystemInfoBlockSize);
    char text[kSystemInfoTextSize];
    int32_t textLength = 0;
    BuildSystemInfoText(machine, text, &textLength);
    EXPECT_EQ(m_api->SubmitUserSystemInfo(&info), 0);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return m_front->GetSystemInfos().size() == 1; }));
    EXPECT_EQ(m_front->GetSystemInfos()[0].text, std::string(text, static_cast<size_t>(textLength)));
}

TEST_F(UserApiFixture, RequestsFromSeveralThreadsWhileSessionsComeAndGo)
{
    TTradingFrontOptions options;
    options.queryFreq = 1000;
    Connect(options);
    std::atomic<bool> stop(false);
    std::atomic<int> sent(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            CZEBReqUserLoginField login = MakeLogin("pw");
            CZEBReqAuthenticateField auth = MakeAuthenticate("code");
            CZEBUserPasswordUpdateField update;
            memset(&update, 0, sizeof(update));
            for (int i = 0; !stop.load(); ++i) {
                int rc = 0;
                switch ((i + t) % 5) {
                case 0:
                    rc = m_api->Order("o", i);
                    break;
                case 1:
                    rc = m_api->Query("q", i);
                    break;
                case 2:
                    rc = m_api->ReqUserLogin(&login, i);
                    break;
                case 3:
                    rc = m_api->ReqAuthenticate(&auth, i);
                    break;
                default:
                    rc = m_api->ReqUserPasswordUpdate(&update, i);
                    break;
                }
                EXPECT_TRUE(rc == 0 || rc == -1 || rc == -2 || rc == -3) << rc;
                sent += rc == 0;
                m_api->GetTradingDay();
                if (i % 7 == 0)
                    m_api->SubscribePublicTopic(i % 3);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (int round = 1; round <= 3; ++round) {
        m_front->GetFront()->Misbehave(CTestFront::DROP);
        ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", round));
        ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", round + 1));
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(m_log.Count("OnFrontDisconnected"), 3);
}

TEST(CreateWevoUserApiTest, EveryModeIsCreated)
{
    CTempDir dir;
    // The market-data modes, with a front registered (which makes the
    // receiver) and released without being started.
    const bool modes[][2] = {{true, false}, {true, true}, {false, true}};
    for (const auto& mode : modes) {
        CQuarnWevoUserApi* md = CreateWevoUserApi(dir.Prefix().c_str(), mode[0], mode[1]);
        ASSERT_NE(md, nullptr);
        char front[] = "tcp://127.0.0.1:9";
        md->RegisterFront(front);
        md->Release();
    }
    CQuarnWevoUserApi* api = CreateWevoUserApi(dir.Prefix().c_str(), false, false);
    ASSERT_NE(api, nullptr);
    EXPECT_STREQ(api->GetTradingDay(), "19800100");
    EXPECT_EQ(api->Join(), 1);
    api->Release(); // never started
    EXPECT_STREQ(GetUserApiVersion(), "v3.7.3_20240910 15:16:27.427d0f89");
}

TEST_F(UserApiDeathTest, JoinFromACallbackIsADesignError)
{
    KQ_SKIP_FATAL_FROM_A_THREAD_UNDER_WINE();
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            Connect();
            m_spi->SetEventHook([&](const TUserEvent&) { m_api->Join(); });
            m_api->Order("x", 1);
            // The callback ends the process; nothing opens this gate.
            kqtest::Gate().Wait();
        },
        ::testing::ExitedWithCode(1), "DesignError:Join called from a callback");
}

TEST_F(UserApiFixture, PasswordsAreProtectedByFrontVersion)
{
    Connect();
    // Before any login response the front version is 0.
    CZEBTradingAccountPasswordUpdateField account;
    memset(&account, 0, sizeof(account));
    strcpy(account.OldPassword, "old-pass");
    strcpy(account.NewPassword, "new-pass-16chars+tail");
    CZEBInputInternalTransferField transfer;
    memset(&transfer, 0, sizeof(transfer));
    strcpy(transfer.OpPassWord, "op-pass");
    strcpy(transfer.FuPassWord, "fu-pass");
    CZEBUserPasswordUpdateField user;
    memset(&user, 0, sizeof(user));
    strcpy(user.OldPassword, "user-old");
    strcpy(user.NewPassword, "user-new");

    struct TCase
    {
        int version; // 0: no login yet
        bool accountProtected;
        bool transferProtected;
    };
    const TCase cases[] = {{0, false, false}, {14, false, false}, {15, true, false}, {16, true, true}};
    int logins = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.version);
        if (c.version != 0) {
            m_front->SetFrontVersion(static_cast<uint8_t>(c.version));
            Login("pw", ++logins);
        }
        size_t before = m_front->GetFront()->GetRequestCount();
        ASSERT_EQ(m_api->ReqTradingAccountPasswordUpdate(&account, 1), 0);
        ASSERT_EQ(m_api->ReqInputInternalTransfer(&transfer, 2), 0);
        ASSERT_EQ(m_api->ReqUserPasswordUpdate(&user, 3), 0);
        ASSERT_TRUE(m_front->GetFront()->WaitForRequests(before + 3, kWaitMs));
        std::vector<TTestFrontRequest> requests = m_front->GetFront()->GetRequests();
        int examined = 0;
        for (size_t i = before; i < requests.size(); ++i) {
            const TTestPackage& p = requests[i].package;
            examined += p.tid == TID_ReqTradingAccountPasswordUpdate || p.tid == TID_ReqInputInternalTransfer ||
                        p.tid == TID_ReqUserPasswordUpdate;
            // Both members of the request's field, as the front reads them.
            auto check = [&](const CFieldDescribe& describe, size_t first, size_t second, const char* firstText,
                             const char* secondText, bool protect) {
                std::vector<char> got(static_cast<size_t>(describe.GetStructSize()), 0);
                describe.Unpack(got.data(), p.fields[0].data.data(), static_cast<int>(p.fields[0].data.size()));
                for (auto member : {std::make_pair(first, firstText), std::make_pair(second, secondText)}) {
                    const char* bytes = got.data() + member.first;
                    EXPECT_EQ(std::string(bytes, strnlen(bytes, 41)) == member.second, !protect) << member.second;
                    if (protect) {
                        EXPECT_EQ(m_front->RevealPassword(requests[i].connection, bytes), member.second);
                    }
                }
            };
            if (p.tid == TID_ReqTradingAccountPasswordUpdate)
                check(g_CZEBTradingAccountPasswordUpdateFieldDescribe,
                      offsetof(CZEBTradingAccountPasswordUpdateField, OldPassword),
                      offsetof(CZEBTradingAccountPasswordUpdateField, NewPassword), "old-pass", "new-pass-16chars+tail",
                      c.accountProtected);
            else if (p.tid == TID_ReqInputInternalTransfer)
                check(g_CZEBInputInternalTransferFieldDescribe, offsetof(CZEBInputInternalTransferField, OpPassWord),
                      offsetof(CZEBInputInternalTransferField, FuPassWord), "op-pass", "fu-pass", c.transferProtected);
            else if (p.tid == TID_ReqUserPasswordUpdate)
                check(g_CZEBUserPasswordUpdateFieldDescribe, offsetof(CZEBUserPasswordUpdateField, OldPassword),
                      offsetof(CZEBUserPasswordUpdateField, NewPassword), "user-old", "user-new", true);
        }
        EXPECT_EQ(examined, 3);
    }
    // The caller's structures are never changed.
    EXPECT_STREQ(account.OldPassword, "old-pass");
    EXPECT_STREQ(user.NewPassword, "user-new");
}

TEST_F(UserApiFixture, IPv6SessionLogsInWithAMacText)
{
    if (!kqtest::LoopbackIPv6Available())
        GTEST_SKIP() << "no ::1 here";
    TTestFrontOptions frontOptions;
    frontOptions.ipv6 = true;
    m_front.reset(new CTestTradingFront(TTradingFrontOptions(), frontOptions));
    ASSERT_TRUE(m_front->Start());
    MakeApi(m_dir.Prefix());
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login();
    std::vector<TTradingFrontLogin> logins = m_front->GetLogins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].macAddress.size(), 17u);
    EXPECT_EQ(logins[0].password, "secret-pw");
}

TEST_F(UserApiFixture, NameServerNamesTheFrontAndGetsTheUserInfo)
{
    MakeFront();
    CTestNameServer ns;
    ns.SetRequestLength(28);
    ns.SetScripts({{{0, NsGroup(1, 1) + NsEntry4("127.0.0.1", m_front->GetFront()->GetPort())}}});
    MakeApi(m_dir.Prefix());
    CZEBFensUserInfoField info;
    memset(&info, 'B', sizeof(info.BrokerID)); // no terminator: 10 characters go
    memcpy(info.UserID, "user-0123456789-overlong", sizeof(info.UserID));
    info.LoginMode = '2';
    m_api->RegisterFensUserInfo(&info);
    std::string address = ns.Address();
    m_api->RegisterNameServer(&address[0]);
    m_api->Init();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    std::vector<std::string> requests = ns.GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    std::string expected = std::string(10, 'B') + '\0' + "user-0123456789" + '\0' + '2';
    EXPECT_EQ(requests[0], expected);
}

TEST_F(UserApiFixture, ATopicCountFromAnotherTradingDayRestarts)
{
    uint16_t oldDay = static_cast<uint16_t>(DateToDayNumber("20240909"));
    uint16_t today = static_cast<uint16_t>(DateToDayNumber("20240910"));
    WriteFile(m_dir.File("TradingDay.con"), Header(today, 0));
    WriteFile(m_dir.File("Private.con"), Header(today, 40));
    WriteFile(m_dir.File("Public.con"), Header(oldDay, 9)); // not followed when the day changed
    MakeApi(m_dir.Prefix());
    m_api->SubscribePrivateTopic(1);
    m_api->SubscribePublicTopic(1);
    EXPECT_EQ(ReadFile(m_dir.File("Private.con")), Header(today, 40));
    EXPECT_EQ(ReadFile(m_dir.File("Public.con")), Header(today, 0));
}


namespace {
// An object whose Init stops before it starts the reactor thread, until the
// test lets it go on.
class CInitHeldUserApi : public CTestUserApi
{
public:
    CInitHeldUserApi(const char* flowPath, CSelectReactor* reactor) : CTestUserApi(flowPath, reactor)
    {
        SetBeforeReactorStarts([this] { inInit.Hold(); });
    }

    kqtest::HeldStep inInit;
};
} // namespace

// Join on one thread while Init runs on another (held before it starts the
// reactor thread): Join does not return at once, but waits for the reactor
// thread that Init starts, until Release ends it.
TEST(UserApiJoinTest, JoinWhileAnotherThreadIsInInitWaitsUntilRelease)
{
    if (!kqtest::BlockingCall::CanSeeSleep())
        GTEST_SKIP() << "this system shows no thread waiting in Join";
    CTempDir dir;
    kqtest::CLoopbackListener listener(kqtest::CLoopbackListener::LISTENING);
    CInitHeldUserApi* api = new CInitHeldUserApi(dir.Prefix().c_str(), new CSelectReactor());
    std::string address = listener.Address();
    api->RegisterFront(&address[0]);
    std::thread init([api] { api->Init(); });
    const bool held = api->inInit.reached.Wait();
    int joined = -3;
    bool waitedDuringInit = false;
    {
        kqtest::BlockingCall join([&] { joined = api->Join(); });
        if (held)
            waitedDuringInit = join.WaitUntilBlocked();
        api->inInit.letGo.Open();
        init.join();
        // Init has returned: the Join still waits, now for the reactor thread.
        const bool waitedAfterInit = !join.IsDone() && join.WaitUntilBlocked();
        api->Release();
        join.Join();
        EXPECT_TRUE(waitedAfterInit);
    }
    EXPECT_TRUE(held);
    EXPECT_TRUE(waitedDuringInit);
    EXPECT_EQ(joined, 0);
}

namespace {
// What a Join held at its first step and a Release share with the test,
// outside the object (which Release frees) and kept by whoever still uses
// it.
struct TJoinAndRelease
{
    kqtest::Gate joinReached;
    // Opened only while the object is whole: a Join that Release freed the
    // object under stays held until the process ends, never running on
    // freed memory.
    kqtest::Gate letJoinGo;
    kqtest::Gate releaseWaits;
    std::atomic<bool> freed{false};
    kqtest::Gate joinReturned;
    int joined = -3;
};

// An object whose Join stops at its first step, whose Release says when it
// is about to wait for the callers of Join, and which says when it is
// freed.
class CJoinHeldUserApi : public CTestUserApi
{
public:
    CJoinHeldUserApi(const char* flowPath, CSelectReactor* reactor, std::shared_ptr<TJoinAndRelease> state)
        : CTestUserApi(flowPath, reactor), m_state(std::move(state))
    {
        SetBeforeJoinChecksInit([this] {
            // A copy, taken before the hold: the object (with this hook)
            // may be freed while this caller is held.
            std::shared_ptr<TJoinAndRelease> held = m_state;
            held->joinReached.Open();
            while (!held->letJoinGo.Wait()) {
            }
        });
        SetBeforeReleaseWaitsForJoin([this] { m_state->releaseWaits.Open(); });
    }

protected:
    ~CJoinHeldUserApi() override { m_state->freed = true; }

private:
    std::shared_ptr<TJoinAndRelease> m_state;
};
} // namespace

// Release on one thread while Join, on another, is held at its first step:
// Release waits for that Join to be out (asleep, where the system shows a
// sleeping thread) before it frees the object, and the Join goes on over a
// whole object. A Release that frees the object under the held Join fails
// the test at once, the Join left held.
TEST(UserApiJoinTest, ReleaseWaitsForAJoinHeldAtItsFirstStep)
{
    CTempDir dir;
    kqtest::CLoopbackListener listener(kqtest::CLoopbackListener::LISTENING);
    std::shared_ptr<TJoinAndRelease> state = std::make_shared<TJoinAndRelease>();
    CJoinHeldUserApi* api = new CJoinHeldUserApi(dir.Prefix().c_str(), new CSelectReactor(), state);
    std::string address = listener.Address();
    api->RegisterFront(&address[0]);
    api->Init();
    std::thread join([api, state] {
        state->joined = api->Join();
        state->joinReturned.Open();
    });
    if (!state->joinReached.Wait()) {
        join.detach();
        FAIL() << "Join did not reach its first step";
    }
    bool saidItWaits = false;
    bool asleep = false;
    {
        kqtest::BlockingCall release([api] { api->Release(); });
        saidItWaits = kqtest::WaitUntil([&] { return state->releaseWaits.IsOpen() || state->freed.load(); }) &&
                      state->releaseWaits.IsOpen();
        asleep =
            !kqtest::BlockingCall::CanSeeSleep() ||
            (kqtest::WaitUntil([&] { return state->freed.load() || release.IsSleeping(); }) && !state->freed.load());
        if (state->freed.load()) {
            join.detach();
            release.Join();
            FAIL() << "Release freed the object while a Join was held at its first step: it did not wait for "
                      "that Join to be out"
                   << (saidItWaits ? " (it said it waits)" : "");
        }
        state->letJoinGo.Open();
        if (!state->joinReturned.Wait()) {
            join.detach();
            FAIL() << "the Join let go did not return" << (state->freed.load() ? " (the object was freed)" : "");
        }
        release.Join();
    }
    join.join();
    EXPECT_TRUE(saidItWaits) << "Release did not say that it waits for the held Join";
    EXPECT_TRUE(asleep) << "Release was not seen asleep while the Join was held";
    EXPECT_TRUE(state->freed.load()) << "Release did not free the object";
    EXPECT_EQ(state->joined, 0);
}
