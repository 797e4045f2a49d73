// Which key a password travels under: only the secret that the current
// session verified, never the zero key nor an earlier session's secret.

#include "tests/userapi_engine/UserApiTestSupport.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "support/TestKeys.h"
#include "support/Wait.h"
#include "tools/testfront/FieldPacking.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {
std::string Packed(const CFieldDescribe& describe, const void* field)
{
    std::string bytes(static_cast<size_t>(describe.GetStreamSize()), '\0');
    describe.Pack(field, &bytes[0]);
    return bytes;
}

std::string RspInfoBytes(int errorId)
{
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = errorId;
    return Packed(g_CZEBRspInfoFieldDescribe, &info);
}

// A handshake answer with ErrorID 0 carrying the given front data.
TTestPackage HandshakeAnswer(const kqtest::TestBytes& data, int32_t dataLength)
{
    CZEBRspApiHandshakeField handshake;
    memset(&handshake, 0, sizeof(handshake));
    if (!data.empty())
        memcpy(handshake.FrontHandshakeData, data.data(), std::min(data.size(), sizeof(handshake.FrontHandshakeData)));
    handshake.FrontHandshakeDataLen = dataLength;
    TTestPackage answer;
    answer.tid = TID_RspApiHandshake;
    answer.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), RspInfoBytes(0));
    answer.Add(g_CZEBRspApiHandshakeFieldDescribe.GetFieldID(), Packed(g_CZEBRspApiHandshakeFieldDescribe, &handshake));
    return answer;
}

TTestPackage VerificationAccepted()
{
    TTestPackage answer;
    answer.tid = TID_RspVerifyApiKey;
    answer.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), RspInfoBytes(0));
    return answer;
}

// A front of its own and an object connecting to it, for a test that
// needs a fresh pair per case.
struct TStartedApi
{
    explicit TStartedApi(const TTradingFrontOptions& options = TTradingFrontOptions()) : front(options), spi(&log) {}
    ~TStartedApi()
    {
        if (api != nullptr)
            api->Release();
    }
    // Starts the front, then the object; false when the front cannot start.
    bool Start()
    {
        if (!front.Start())
            return false;
        api = new CTestUserApi(dir.Prefix().c_str(), new CSelectReactor());
        api->RegisterSpi(&spi);
        std::string address = front.GetAddress();
        api->RegisterFront(&address[0]);
        api->Init();
        return true;
    }

    CTempDir dir;
    CEventLog log;
    CTestTradingFront front;
    CRecordingSpi spi;
    CTestUserApi* api = nullptr;
};

// A login answer that nobody asked for, from a front of version 17: the
// conditional protections then apply.
TTestPackage UnaskedLoginAnswer()
{
    CZEBRspUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.TradingDay, "20240910");
    TTestPackage answer;
    answer.tid = TID_RspUserLogin;
    answer.version = 17;
    answer.Add(g_CZEBRspUserLoginFieldDescribe.GetFieldID(), Packed(g_CZEBRspUserLoginFieldDescribe, &login));
    answer.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), RspInfoBytes(0));
    return answer;
}

size_t PasswordRequestsSeen(CTestFront* front)
{
    size_t n = 0;
    for (const TTestFrontRequest& r : front->GetRequests())
        switch (r.package.tid) {
        case TID_ReqUserLogin:
        case TID_ReqUserPasswordUpdate:
        case TID_ReqTradingAccountPasswordUpdate:
        case TID_ReqTransfer3:
        case TID_ReqTransfer4:
        case TID_ReqQueryAccount:
        case TID_ReqReserveOpenAccountTpd:
        case TID_ReqSecuritiesDepositInterest:
        case TID_ReqInputInternalTransfer:
            ++n;
            break;
        default:
            break;
        }
    return n;
}

// Every request with a protected password member, each with filled
// password members; the result of the call.
struct TPasswordRequest
{
    const char* name;
    std::function<int(CTestUserApi*)> send;
};

template <class TField>
TField Filled()
{
    TField field;
    memset(&field, 'p', sizeof(field));
    return field;
}

std::vector<TPasswordRequest> PasswordRequests()
{
    return {
        {"ReqUserLogin",
         [](CTestUserApi* api) {
             CZEBReqUserLoginField f = MakeLogin("pw");
             return api->ReqUserLogin(&f, 1);
         }},
        {"ReqUserPasswordUpdate",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBUserPasswordUpdateField>();
             return api->ReqUserPasswordUpdate(&f, 2);
         }},
        {"ReqTradingAccountPasswordUpdate",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBTradingAccountPasswordUpdateField>();
             return api->ReqTradingAccountPasswordUpdate(&f, 3);
         }},
        {"ReqTransfer3",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBReqTransferField>();
             return api->ReqTransfer3(&f, 4);
         }},
        {"ReqTransfer4",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBReqTransferField>();
             return api->ReqTransfer4(&f, 5);
         }},
        {"ReqQueryAccount",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBReqQueryAccountField>();
             return api->ReqQueryAccount(&f, 6);
         }},
        {"ReqReserveOpenAccountTpd",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBReqReserveOpenAccountTpdField>();
             return api->ReqReserveOpenAccountTpd(&f, 7);
         }},
        {"ReqSecuritiesDepositInterest",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBReqSecuritiesDepositInterestField>();
             return api->ReqSecuritiesDepositInterest(&f, 8);
         }},
        {"ReqInputInternalTransfer",
         [](CTestUserApi* api) {
             auto f = Filled<CZEBInputInternalTransferField>();
             return api->ReqInputInternalTransfer(&f, 9);
         }},
    };
}
} // namespace

TEST_F(UserApiFixture, NoProtectedPasswordLeavesBeforeTheSessionVerifiedItsKey)
{
    TTradingFrontOptions options;
    options.handshake = TTradingFrontOptions::HANDSHAKE_SILENT;
    StartAgainst(options);
    ASSERT_TRUE(m_front->WaitFor([&] { return m_front->GetKeyVersions().size() == 1; }, kWaitMs));
    // The session and its request flows exist; a front version high enough
    // for every conditional protection is set by an answer nobody asked for.
    m_front->GetFront()->SendToAll(UnaskedLoginAnswer());
    ASSERT_TRUE(m_log.WaitCount("OnRspUserLogin", 1));

    for (const TPasswordRequest& request : PasswordRequests())
        EXPECT_EQ(request.send(m_api), -1) << request.name;
    // A request without a password goes, after anything sent before it.
    EXPECT_EQ(m_api->Order("plain", 1), 0);
    ASSERT_TRUE(m_front->GetFront()->WaitForRequests(2, kWaitMs)); // handshake, order
    EXPECT_EQ(PasswordRequestsSeen(m_front->GetFront()), 0u);
}

TEST_F(UserApiFixture, AHandshakeAnswerOnAVerifiedSessionTakesTheKeyBack)
{
    std::unique_ptr<CRsaPrivateKey> key = kqtest::LoadTestPrivateKey("handshake");
    ASSERT_NE(key, nullptr);
    kqtest::TestBytes emptySecret = kqtest::RsaPrivateEncrypt(key.get(), {});
    ASSERT_EQ(emptySecret.size(), 128u);

    struct TCase
    {
        const char* name;
        TTestPackage answer;
    };
    const TCase cases[] = {
        {"no front data", HandshakeAnswer({}, 0)},
        {"an empty secret", HandshakeAnswer(emptySecret, 128)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TStartedApi started;
        ASSERT_TRUE(started.Start());
        CTestUserApi* api = started.api;
        CTestTradingFront& front = started.front;
        CEventLog& log = started.log;
        ASSERT_TRUE(log.WaitCount("OnFrontConnected", 1));
        // Logged in to a front of version 17: every protection applies.
        CZEBReqUserLoginField login = MakeLogin("pw");
        ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
        ASSERT_TRUE(log.WaitCount("OnRspUserLogin", 1));
        size_t before = PasswordRequestsSeen(front.GetFront());

        // The second answer zeroes the secret (refused, or verified by
        // nobody): the key no longer counts as verified.
        front.GetFront()->SendToAll(c.answer);
        ASSERT_TRUE(log.WaitCount("OnRspError", 1));
        for (const TPasswordRequest& request : PasswordRequests())
            EXPECT_EQ(request.send(api), -1) << request.name;

        // A verification answer after that, asked for by no verification
        // since the key changed, is dropped: it makes nothing usable and
        // tells the application nothing.
        front.GetFront()->SendToAll(VerificationAccepted());
        front.GetFront()->SendToAll(HandshakeRefused());
        ASSERT_TRUE(WaitForRefusal(log));
        EXPECT_EQ(log.Count("OnFrontConnected"), 1);
        EXPECT_EQ(api->ReqUserLogin(&login, 2), -1);
        EXPECT_EQ(PasswordRequestsSeen(front.GetFront()), before);
    }
}

TEST_F(UserApiFixture, AVerificationAnswerIsUsedOnce)
{
    // The front refuses the verification; an accepting answer arriving after
    // the refusal belongs to no verification.
    TTradingFrontOptions options;
    options.handshake = TTradingFrontOptions::HANDSHAKE_VERIFY_ERROR;
    StartAgainst(options);
    ASSERT_TRUE(m_log.WaitCount("OnRspError", 1));
    m_front->GetFront()->SendToAll(VerificationAccepted());
    m_front->GetFront()->SendToAll(HandshakeRefused());
    ASSERT_TRUE(WaitForRefusal(m_log));
    EXPECT_EQ(m_log.Count("OnFrontConnected"), 0);
    CZEBReqUserLoginField login = MakeLogin("pw");
    EXPECT_EQ(m_api->ReqUserLogin(&login, 1), -1);
    EXPECT_EQ(PasswordRequestsSeen(m_front->GetFront()), 0u);
}

// The application hears OnFrontConnected once per session, and only when
// the login it is then expected to send can go: an accepting verification
// answer that answers no verification of this session is dropped.
TEST(UserApiKeyVerification, OnlyTheAnswerToThisSessionsVerificationConnects)
{
    struct TCase
    {
        const char* name;
        TTradingFrontOptions::EHandshake handshake;
        // Sent by the test once the front's own answers were handled.
        std::vector<TTestPackage> extra;
        int connected;
        int loginResult;
    };
    const TCase cases[] = {
        {"the answer to the verification", TTradingFrontOptions::HANDSHAKE_OK, {}, 1, 0},
        {"the same answer again", TTradingFrontOptions::HANDSHAKE_OK, {VerificationAccepted()}, 1, 0},
        {"an answer after a new handshake answer took the key back",
         TTradingFrontOptions::HANDSHAKE_OK,
         {HandshakeAnswer({}, 0), VerificationAccepted()},
         1,
         -1},
        {"an answer with no handshake at all", TTradingFrontOptions::HANDSHAKE_SILENT, {VerificationAccepted()}, 0, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTradingFrontOptions options;
        options.handshake = c.handshake;
        TStartedApi started(options);
        ASSERT_TRUE(started.Start());
        CTestTradingFront& front = started.front;
        CEventLog& log = started.log;
        if (c.handshake == TTradingFrontOptions::HANDSHAKE_SILENT)
            ASSERT_TRUE(front.WaitFor([&] { return front.GetKeyVersions().size() == 1; }, kWaitMs));
        else
            ASSERT_TRUE(log.WaitCount("OnFrontConnected", 1));

        for (const TTestPackage& package : c.extra)
            front.GetFront()->SendToAll(package);
        // Handled in order: once the refusal is reported, every answer
        // before it was handled.
        front.GetFront()->SendToAll(HandshakeRefused());
        ASSERT_TRUE(WaitForRefusal(log));
        EXPECT_EQ(log.Count("OnFrontConnected"), c.connected);
        CZEBReqUserLoginField login = MakeLogin("pw");
        EXPECT_EQ(started.api->ReqUserLogin(&login, 1), c.loginResult);
    }
}

TEST_F(UserApiFixture, NoPasswordStaysInTheRequestPackage)
{
    Connect();
    // Passwords longer than the 16 bytes that protection encrypts: the rest
    // goes as the caller gave it.
    struct TCase
    {
        const char* name;
        const char* tail;
        std::function<int(CTestUserApi*)> send;
    };
    const TCase cases[] = {
        {"login", "LOGIN-TAIL",
         [](CTestUserApi* api) {
             CZEBReqUserLoginField f = MakeLogin("0123456789abcdef-LOGIN-TAIL");
             return api->ReqUserLogin(&f, 1);
         }},
        {"user password update", "NEW-TAIL",
         [](CTestUserApi* api) {
             CZEBUserPasswordUpdateField f;
             memset(&f, 0, sizeof(f));
             strcpy(f.OldPassword, "0123456789abcdef-OLD-TAIL");
             strcpy(f.NewPassword, "0123456789abcdef-NEW-TAIL");
             return api->ReqUserPasswordUpdate(&f, 2);
         }},
        // Before any login answer of the session: sent in plain text.
        {"account password update", "PLAIN-ACCOUNT-PW",
         [](CTestUserApi* api) {
             CZEBTradingAccountPasswordUpdateField f;
             memset(&f, 0, sizeof(f));
             strcpy(f.OldPassword, "PLAIN-ACCOUNT-PW");
             return api->ReqTradingAccountPasswordUpdate(&f, 3);
         }},
        // A password member that is never protected.
        {"investor password check", "INVESTOR-PW",
         [](CTestUserApi* api) {
             CZEBVerifyInvestorPasswordField f;
             memset(&f, 0, sizeof(f));
             strcpy(f.Password, "INVESTOR-PW");
             return api->ReqVerifyInvestorPassword(&f, 4);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(m_api), 0);
        EXPECT_FALSE(m_api->RequestBufferHolds(c.tail));
    }
    // The front got them all the same.
    ASSERT_TRUE(m_log.WaitCount("OnRspUserLogin", 1));
    EXPECT_EQ(m_front->GetLogins()[0].password, "0123456789abcdef-LOGIN-TAIL");
    ASSERT_TRUE(m_front->GetFront()->WaitForRequests(6, kWaitMs));
}

namespace {
// An object whose password requests stop on the caller's thread, in the
// request path just before its lock (the front's version not read yet),
// while the test holds them.
class CPasswordHeldUserApi : public CTestUserApi
{
public:
    CPasswordHeldUserApi(const char* flowPath, CSelectReactor* reactor) : CTestUserApi(flowPath, reactor)
    {
        SetBeforePasswordRequest([this] {
            if (holding.load())
                inRequest.Hold();
        });
    }

    std::atomic<bool> holding{false};
    kqtest::HeldStep inRequest;
};
} // namespace

// A transfer called while a front of version 17 is logged in, that goes out
// only once that session was lost and the next one verified its key, before
// its login: it follows the session it goes to, whose front's version is
// not known yet, so its passwords go as given, as those of every such
// request before a login do; never protected on the word of the lost
// session's front.
TEST_F(UserApiFixture, APasswordRequestIsProtectedAsTheSessionItGoesToAsks)
{
    MakeFront();
    CPasswordHeldUserApi* api = MakeApiOf<CPasswordHeldUserApi>(m_dir.Prefix());
    StartApi();
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 1));
    Login();

    const CZEBReqTransferField transfer = Filled<CZEBReqTransferField>();
    api->holding = true;
    int rc = -3;
    std::thread caller([&] {
        CZEBReqTransferField field = transfer;
        rc = api->ReqTransfer3(&field, 4);
    });
    bool reconnected = api->inRequest.reached.Wait();
    if (reconnected) {
        m_front->GetFront()->Misbehave(CTestFront::DROP);
        reconnected = m_log.WaitCount("OnFrontConnected", 2);
    }
    api->inRequest.letGo.Open();
    caller.join();
    ASSERT_TRUE(reconnected);
    ASSERT_EQ(rc, 0);

    CZEBReqTransferField sent;
    bool found = false;
    ASSERT_TRUE(m_front->WaitFor(
        [&] {
            for (const TTestFrontRequest& r : m_front->GetFront()->GetRequests())
                if (r.package.tid == TID_ReqTransfer3)
                    found = testfront::Unpack(g_CZEBReqTransferFieldDescribe, r.package, &sent);
            return found;
        },
        kWaitMs));
    EXPECT_EQ(memcmp(sent.Password, transfer.Password, 16), 0) << "protected under the new session's key";
    EXPECT_EQ(memcmp(sent.BankPassWord, transfer.BankPassWord, 16), 0) << "protected under the new session's key";
}
