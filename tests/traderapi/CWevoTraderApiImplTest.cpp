// The trader facade over a recording user API object: what each slot and
// callback is bound to, the app-type state, the system-information methods
// and the login order, creation and release.

#include "traderapi/CWevoTraderApiImpl.h"
#include "traderapi/CRecordingTraderSpi.h"
#include "traderapi/CRecordingTraderUserApi.h"
#include "traderapi/TraderApiTestCalls.h"
#include "userapi_se/crypto/KeyCrypto.h"
#include "userapi_se/terminal/SystemInfoKeys.h"

#include "support/BlockingCall.h"
#include "support/TextEnds.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {
struct TBinding
{
    int nSlot;
    const char* pszName;
    int nBound;
};

const std::vector<TBinding>& ApiBindings()
{
    static const std::vector<TBinding> rows = {
#define KQ_TRADER_API_FIXTURE(slot, name, bound) {slot, #name, bound},
#include "TraderSlotFixture.inc"
#undef KQ_TRADER_API_FIXTURE
    };
    return rows;
}

const std::vector<TBinding>& SpiBindings()
{
    static const std::vector<TBinding> rows = {
#define KQ_TRADER_SPI_FIXTURE(slot, name, bound) {slot, #name, bound},
#include "TraderSlotFixture.inc"
#undef KQ_TRADER_SPI_FIXTURE
    };
    return rows;
}

// The recording user API object, which also keeps a copy of every record
// submitted: the facade submits a login's record from the login's own
// storage, which is gone once the login returns.
class CRecordCopyingUserApi : public CRecordingTraderUserApi
{
public:
    std::vector<CZEBUserSystemInfoField> Submitted;
    // A test's step inside each submission, on the submitting thread.
    std::function<void(const CZEBUserSystemInfoField*)> DuringSubmit;
    int SubmitUserSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo) override
    {
        if (pUserSystemInfo != nullptr)
            Submitted.push_back(*pUserSystemInfo);
        if (DuringSubmit)
            DuringSubmit(pUserSystemInfo);
        return CRecordingTraderUserApi::SubmitUserSystemInfo(pUserSystemInfo);
    }
};

// The facade that holds the first registration after holding is set once
// it has written the kept record, its lock still held, until the test lets
// it go.
class CRegistrationHeldApi : public CWevoTraderApiImpl
{
public:
    explicit CRegistrationHeldApi(CQuarnWevoUserApi* pUserApi) : CWevoTraderApiImpl(pUserApi)
    {
        SetBeforeRegistrationUnlocks([this] {
            if (holding.exchange(false))
                inWrite.Hold();
        });
    }
    std::atomic<bool> holding{false};
    kqtest::HeldStep inWrite;
};

// The facade and its recording user API object; the user API object is
// deleted by the facade's Release.
struct TFacade
{
    CRecordCopyingUserApi* pUser = nullptr;
    CWevoTraderApiImpl* pApi = nullptr;
    CRecordingTraderSpi Spi;

    TFacade()
    {
        pApi = CWevoTraderApiImpl::Create("flow/", [](const char*, bool, bool) -> CQuarnWevoUserApi* {
            CRecordCopyingUserApi* p = new CRecordCopyingUserApi;
            p->m_bDeleteOnRelease = true;
            Made() = p;
            return p;
        });
        pUser = Made();
        pUser->Calls.clear();
    }
    // Over a facade of a test's own class (*ppApi), made directly.
    template <class TApi>
    explicit TFacade(TApi** ppApi)
    {
        pUser = new CRecordCopyingUserApi;
        pUser->m_bDeleteOnRelease = true;
        *ppApi = new TApi(pUser);
        pApi = *ppApi;
        pUser->Calls.clear();
    }
    ~TFacade()
    {
        if (pApi != nullptr)
            pApi->Release();
    }
    static CRecordCopyingUserApi*& Made()
    {
        static CRecordCopyingUserApi* p = nullptr;
        return p;
    }
    CQuarnWevoUserSpi* UserSide() { return pApi; }
    void Authenticate(char cAppType, int nErrorID = 0)
    {
        CZEBRspAuthenticateField rsp = {};
        rsp.AppType = cAppType;
        CZEBRspInfoField info = {};
        info.ErrorID = nErrorID;
        UserSide()->OnRspAuthenticate(&rsp, &info, 1, true);
    }
    std::vector<int> UserSlots() const
    {
        std::vector<int> slots;
        for (const TRecordedUserApiCall& c : pUser->Calls)
            slots.push_back(c.nSlot);
        return slots;
    }
};

const int kSubmitSlot = 16;
const int kLoginSlot = 18;

// A record as an application gets it: a 264-byte block whose first 16 bytes
// are encrypted under the built-in record key, with status character
// cStatus as its second byte.
CZEBUserSystemInfoField MakeRecord(char cStatus = '1', int32_t nLen = 264)
{
    CZEBUserSystemInfoField r;
    memset(&r, 0, sizeof(r));
    strcpy(r.BrokerID, "9999");
    strcpy(r.UserID, "u1");
    for (int i = 0; i < 264; ++i)
        r.ClientSystemInfo[i] = static_cast<char>('a' + i % 26);
    r.ClientSystemInfo[0] = '1';
    r.ClientSystemInfo[1] = cStatus;
    r.ClientSystemInfoLen = nLen;
    unsigned char key[16];
    GatherBlockKey(key);
    unsigned char* block = reinterpret_cast<unsigned char*>(r.ClientSystemInfo);
    EXPECT_EQ(Aes128EcbBlock(key, block, block, true), 0);
    return r;
}

std::string Plain16()
{
    CZEBUserSystemInfoField plain;
    memset(&plain, 0, sizeof(plain));
    for (int i = 0; i < 16; ++i)
        plain.ClientSystemInfo[i] = static_cast<char>('a' + i % 26);
    return std::string(plain.ClientSystemInfo, 16);
}
} // namespace

TEST(CWevoTraderApiImplTest, EveryForwardingSlotCallsItsUserSlotWithTheSameArgumentsAndResult)
{
    const std::map<std::string, bool> hand = {{"Release", true},
                                              {"Init", true},
                                              {"RegisterSpi", true},
                                              {"RegisterUserSystemInfo", true},
                                              {"SubmitUserSystemInfo", true},
                                              {"ReqUserLogin", true}};
    TFacade f;
    f.pUser->m_nResult = -3;
    int forwarded = 0;
    for (const TBinding& b : ApiBindings()) {
        if (hand.count(b.pszName))
            continue;
        char structure[2048] = {};
        f.pUser->Calls.clear();
        intptr_t result = CallTraderApiSlot(f.pApi, b.nSlot, structure, 77);
        ASSERT_EQ(f.pUser->Calls.size(), 1u) << b.pszName;
        const TRecordedUserApiCall& call = f.pUser->Calls[0];
        EXPECT_EQ(call.nSlot, b.nBound) << b.pszName;
        const std::string name = b.pszName;
        if (call.pArg != nullptr) {
            EXPECT_EQ(call.pArg, structure) << name << ": the structure is passed on, not copied";
        }
        if (name == "GetTradingDay") {
            EXPECT_STREQ(reinterpret_cast<const char*>(result), "RECORDED");
        } else if (name.compare(0, 3, "Req") == 0 || name == "Join") {
            EXPECT_EQ(result, -3) << name;
        }
        if (name.compare(0, 3, "Req") == 0 || name.find("Topic") != std::string::npos) {
            EXPECT_EQ(call.nValue, 77) << name;
        }
        ++forwarded;
    }
    EXPECT_EQ(forwarded, 93);
}

TEST(CWevoTraderApiImplTest, ForwardedCallbacksReachTheirTraderSlotsAndTheOthersNothing)
{
    TFacade f;
    f.pApi->RegisterSpi(&f.Spi);
    std::map<int, int> traderSlotOfUser;
    for (const TBinding& b : SpiBindings())
        traderSlotOfUser[b.nBound] = b.nSlot;

    char field[4096] = {};
    CZEBRspInfoField info = {};
    size_t expected = 0;
    for (int userSlot = 0; userSlot < 494; ++userSlot) {
        CallUserSpiSlot(f.UserSide(), userSlot, field, &info, 5, true);
        auto it = traderSlotOfUser.find(userSlot);
        std::vector<TRecordedFacadeCall> calls = f.Spi.Calls();
        if (it == traderSlotOfUser.end()) {
            EXPECT_EQ(calls.size(), expected) << "user callback " << userSlot << " must not reach the application";
            continue;
        }
        ++expected;
        ASSERT_EQ(calls.size(), expected) << "user callback " << userSlot;
        const TRecordedFacadeCall& c = calls.back();
        EXPECT_EQ(c.nSlot, it->second);
        if (userSlot > 2) {
            EXPECT_EQ(c.pField, userSlot == 341 ? nullptr : static_cast<const void*>(field)) << userSlot;
            EXPECT_TRUE(c.pRspInfo == &info || c.pRspInfo == nullptr) << userSlot;
        } else if (userSlot > 0) {
            EXPECT_EQ(c.nValue, 5);
        }
    }
    EXPECT_EQ(expected, 137u);

    // One callback of each kind: its arguments in their order.
    std::map<int, TRecordedFacadeCall> bySlot;
    for (const TRecordedFacadeCall& c : f.Spi.Calls())
        bySlot[c.nSlot] = c;
    EXPECT_EQ(bySlot[3].pRspInfo, &info); // OnRspAuthenticate: response
    EXPECT_EQ(bySlot[3].nValue, 5);
    EXPECT_TRUE(bySlot[3].bIsLast);
    EXPECT_EQ(bySlot[71].pRspInfo, &info); // OnRspError: error response
    EXPECT_EQ(bySlot[71].nValue, 5);
    EXPECT_EQ(bySlot[72].pRspInfo, nullptr); // OnRtnOrder: return
    EXPECT_EQ(bySlot[74].pRspInfo, &info);   // OnErrRtnInputOrder: error return
    EXPECT_EQ(bySlot[74].pField, static_cast<const void*>(field));
}

// Whatever the engine hands over, the application gets no text without its
// terminator: every structure of every callback, filled with characters to
// the last byte of each text, arrives with each text cut to one character
// less than its width.
TEST(CWevoTraderApiImplTest, EveryCallbackHandsItsStructuresWithEachTextEndedInsideItsWidth)
{
    TFacade f;
    f.pApi->RegisterSpi(&f.Spi);
    int structures = 0;
    int rspInfos = 0;
    ASSERT_NO_FATAL_FAILURE(kqtest::CheckEveryCallbackEndsItsTexts(
        [&](int slot, void* field, CZEBRspInfoField* info) {
            CallUserSpiSlot(f.UserSide(), slot, field, info, 5, true);
        },
        [&] { return f.Spi.Calls(); }, &structures, &rspInfos));
    EXPECT_EQ(structures, 133);
    EXPECT_EQ(rspInfos, 105);
}

TEST(CWevoTraderApiImplTest, WithoutACallbackObjectEveryCallbackIsDroppedButTheStateStillChanges)
{
    TFacade f;
    f.Authenticate('2');
    EXPECT_EQ(f.pApi->GetAppType(), '2');
    f.pApi->RegisterSpi(&f.Spi);
    f.pApi->RegisterSpi(nullptr);
    char field[4096] = {};
    CZEBRspInfoField info = {};
    for (int userSlot = 0; userSlot < 494; ++userSlot)
        CallUserSpiSlot(f.UserSide(), userSlot, field, &info, 0, true);
    EXPECT_TRUE(f.Spi.Calls().empty());
    // OnFrontDisconnected, OnRspUserLogout ran: the state is back at '4'.
    EXPECT_EQ(f.pApi->GetAppType(), '4');
}

TEST(CWevoTraderApiImplTest, AppTypeStateFollowsAuthenticationLoginLogoutAndDisconnection)
{
    TFacade f;
    f.pApi->RegisterSpi(&f.Spi);
    EXPECT_EQ(f.pApi->GetAppType(), '4');

    f.Authenticate('1');
    EXPECT_EQ(f.pApi->GetAppType(), '1');
    f.Authenticate('3', 7); // a failed authentication changes nothing
    EXPECT_EQ(f.pApi->GetAppType(), '1');
    f.UserSide()->OnRspAuthenticate(nullptr, nullptr, 1, true); // no structure: nothing to take
    EXPECT_EQ(f.pApi->GetAppType(), '1');
    CZEBRspAuthenticateField rsp = {};
    rsp.AppType = 'x';
    f.UserSide()->OnRspAuthenticate(&rsp, nullptr, 1, true); // no response information: success
    EXPECT_EQ(f.pApi->GetAppType(), 'x');

    f.Authenticate('2');
    CZEBRspUserLoginField login = {};
    f.UserSide()->OnRspUserLogin(&login, nullptr, 2, true);
    EXPECT_EQ(f.pApi->GetAppType(), '2');
    CZEBRspInfoField ok = {};
    f.UserSide()->OnRspUserLogin(&login, &ok, 2, true);
    EXPECT_EQ(f.pApi->GetAppType(), '2');
    CZEBRspInfoField bad = {};
    bad.ErrorID = 3;
    f.UserSide()->OnRspUserLogin(&login, &bad, 2, true);
    EXPECT_EQ(f.pApi->GetAppType(), '4');

    f.Authenticate('3');
    f.UserSide()->OnRspUserLogout(nullptr, &ok, 3, true);
    EXPECT_EQ(f.pApi->GetAppType(), '4');

    f.Authenticate('3');
    f.UserSide()->OnFrontDisconnected(0x1001);
    EXPECT_EQ(f.pApi->GetAppType(), '4');

    f.Authenticate('2');
    f.pApi->Init();
    EXPECT_EQ(f.pApi->GetAppType(), '4');
    EXPECT_EQ(f.UserSlots(), std::vector<int>{1});

    // Each changed callback still reaches the application.
    std::vector<TRecordedFacadeCall> calls = f.Spi.Calls();
    std::vector<int> slots;
    for (const TRecordedFacadeCall& c : calls)
        slots.push_back(c.nSlot);
    // authentications (3), logins (4), the logout (5), the disconnection (1)
    EXPECT_EQ(slots, (std::vector<int>{3, 3, 3, 3, 3, 4, 4, 4, 3, 5, 3, 1, 3}));
    EXPECT_EQ(calls[11].nValue, 0x1001);
}

TEST(CWevoTraderApiImplTest, TheStateIsAlreadyChangedInsideTheApplicationsAuthenticationCallback)
{
    struct CSpi : zrn_kavi::CQuarnWevoTraderSpi
    {
        CWevoTraderApiImpl* pApi = nullptr;
        char seen = 0;
        void OnRspAuthenticate(CZEBRspAuthenticateField*, CZEBRspInfoField*, int, bool) override
        {
            seen = pApi->GetAppType();
        }
    } spi;
    TFacade f;
    spi.pApi = f.pApi;
    f.pApi->RegisterSpi(&spi);
    f.Authenticate('3');
    EXPECT_EQ(spi.seen, '3');
}

TEST(CWevoTraderApiImplTest, CreationRegistersTheFacadeAndPassesThePathWithoutMarketData)
{
    static std::string path;
    static bool udp, multicast;
    static CRecordingTraderUserApi* made;
    path.clear();
    udp = multicast = true;
    made = nullptr;
    CWevoTraderApiImpl* pApi =
        CWevoTraderApiImpl::Create("some/path_", [](const char* p, bool u, bool m) -> CQuarnWevoUserApi* {
            path = p;
            udp = u;
            multicast = m;
            made = new CRecordingTraderUserApi;
            made->m_bDeleteOnRelease = true;
            return made;
        });
    ASSERT_NE(pApi, nullptr);
    EXPECT_EQ(path, "some/path_");
    EXPECT_FALSE(udp);
    EXPECT_FALSE(multicast);
    ASSERT_EQ(made->Calls.size(), 1u);
    EXPECT_EQ(made->Calls[0].nSlot, 7);
    EXPECT_EQ(made->Calls[0].pArg, static_cast<const void*>(static_cast<CQuarnWevoUserSpi*>(pApi)));
    EXPECT_EQ(pApi->GetAppType(), '4');
    pApi->Release(); // releases the user API object too (the leak checker sees the rest)
}

TEST(CWevoTraderApiImplTest, NoUserApiObjectMeansNoFacade)
{
    // A maker is a plain function: it counts in a static, set afresh on every
    // run (the suite may be repeated in one process).
    static int calls;
    calls = 0;
    CWevoTraderApiImpl* pApi = CWevoTraderApiImpl::Create(nullptr, [](const char* p, bool, bool) -> CQuarnWevoUserApi* {
        ++calls;
        EXPECT_STREQ(p, "");
        return nullptr;
    });
    EXPECT_EQ(pApi, nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(CWevoTraderApiImplTest, ReleaseReleasesTheUserApiObjectAndTouchesNoCallback)
{
    CRecordingTraderSpi spi;
    static CRecordingTraderUserApi user; // survives the facade: not deleted on release
    user.Calls.clear();
    user.m_bReleased = false;
    CWevoTraderApiImpl* pApi =
        CWevoTraderApiImpl::Create("", [](const char*, bool, bool) -> CQuarnWevoUserApi* { return &user; });
    ASSERT_NE(pApi, nullptr);
    pApi->RegisterSpi(&spi);
    pApi->Release();
    EXPECT_TRUE(user.m_bReleased);
    EXPECT_EQ(user.Calls.back().nSlot, 0);
    EXPECT_TRUE(spi.Calls().empty());
}

// --- system information ---

struct TSysInfoCase
{
    const char* pszName;
    char cState;  // app-type state
    char cStatus; // second byte after decryption
    int32_t nLen;
    char cAt264;   // byte at index 264
    int nRegister; // RegisterUserSystemInfo's result
    int nSubmit;   // SubmitUserSystemInfo's result (user API answers 0)
    const char* pszMessageRegister;
    const char* pszMessageSubmit;
    int32_t nLenAfter;
};

void PrintTo(const TSysInfoCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class SystemInfoCases : public ::testing::TestWithParam<TSysInfoCase>
{
};

TEST_P(SystemInfoCases, ResultMessageAndRecordAfterwards)
{
    const TSysInfoCase& c = GetParam();
    for (int method = 0; method < 2; ++method) {
        TFacade f;
        if (c.cState != '4')
            f.Authenticate(c.cState);
        CZEBUserSystemInfoField record = MakeRecord(c.cStatus, c.nLen);
        record.ClientSystemInfo[264] = c.cAt264;
        const CZEBUserSystemInfoField before = record;
        testing::internal::CaptureStdout();
        int result = method == 0 ? f.pApi->RegisterUserSystemInfo(&record) : f.pApi->SubmitUserSystemInfo(&record);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, method == 0 ? c.nRegister : c.nSubmit) << c.pszName << " method " << method;
        EXPECT_EQ(out, method == 0 ? c.pszMessageRegister : c.pszMessageSubmit) << c.pszName;
        EXPECT_EQ(record.ClientSystemInfoLen, c.nLenAfter) << c.pszName;
        if (c.nLen < 16) {
            EXPECT_EQ(memcmp(&record, &before, sizeof(record)), 0) << c.pszName << ": unchanged";
        } else {
            EXPECT_EQ(std::string(record.ClientSystemInfo + 2, 14), Plain16().substr(2))
                << c.pszName << ": first block decrypted";
        }
        std::vector<int> expectSlots;
        if (method == 1 && result == 0)
            expectSlots.push_back(kSubmitSlot);
        EXPECT_EQ(f.UserSlots(), expectSlots) << c.pszName;
        if (!expectSlots.empty()) {
            EXPECT_EQ(f.pUser->Calls[0].pArg, &record);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    CWevoTraderApiImplTest, SystemInfoCases,
    ::testing::Values(
        TSysInfoCase{"short", '2', '1', 15, 0, -1, -1, "Bad format user system info\n", "Bad format user system info\n",
                     15},
        TSysInfoCase{"negative length", '3', '1', -5, 0, -1, -1, "Bad format user system info\n",
                     "Bad format user system info\n", -5},
        TSysInfoCase{"bad status", '2', '4', 264, 0, -6, -6, "", "", 264},
        TSysInfoCase{"status below 0", '3', '/', 264, 0, -6, -6, "", "", 264},
        TSysInfoCase{"below one block", '2', '0', 263, 0, -1, -1, "", "", 263},
        TSysInfoCase{"T after the block", '2', '3', 265, 'T', -7, -7, "", "", 265},
        TSysInfoCase{"cut to one block", '2', '1', 270, 'x', 0, -4, "", "SubmitUserSystemInfo not permitted\n", 264},
        TSysInfoCase{"state 2", '2', '1', 264, 0, 0, -4, "", "SubmitUserSystemInfo not permitted\n", 264},
        TSysInfoCase{"state 3", '3', '1', 264, 0, -3, 0, "RegisterUserSystemInfo not permitted\n", "", 264},
        TSysInfoCase{"state 4", '4', '1', 264, 0, -3, -4, "RegisterUserSystemInfo not permitted\n",
                     "SubmitUserSystemInfo not permitted\n", 264},
        TSysInfoCase{"state 1", '1', '1', 264, 0, -3, -4, "RegisterUserSystemInfo not permitted\n",
                     "SubmitUserSystemInfo not permitted\n", 264}));

TEST(CWevoTraderApiImplTest, PassingTheSameRecordTwiceDecryptsItsFirstBlockTwice)
{
    TFacade f;
    f.Authenticate('2');
    CZEBUserSystemInfoField record = MakeRecord('1');
    EXPECT_EQ(f.pApi->RegisterUserSystemInfo(&record), 0);
    CZEBUserSystemInfoField again = record;
    DecryptSystemInfoBlock(reinterpret_cast<unsigned char*>(again.ClientSystemInfo));
    testing::internal::CaptureStdout();
    int second = f.pApi->RegisterUserSystemInfo(&record);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(record.ClientSystemInfo, 16), std::string(again.ClientSystemInfo, 16));
    EXPECT_EQ(second, (again.ClientSystemInfo[1] >= '0' && again.ClientSystemInfo[1] <= '3') ? 0 : -6);
}

TEST(CWevoTraderApiImplTest, ARefusedRegistrationKeepsNoRecordAndTheLoginSubmitsNothing)
{
    TFacade f;
    f.Authenticate('2');
    CZEBUserSystemInfoField record = MakeRecord('1');
    strcpy(record.BrokerID, "99@9"); // refused by the record check
    EXPECT_EQ(f.pApi->RegisterUserSystemInfo(&record), -5);
    CZEBReqUserLoginField login = {};
    strcpy(login.BrokerID, "9999");
    f.pApi->ReqUserLogin(&login, 4);
    EXPECT_EQ(f.UserSlots(), std::vector<int>{kLoginSlot});
}

TEST(CWevoTraderApiImplTest, LoginInStateTwoSubmitsTheRegisteredRecordWithTheLoginsIdentityFirst)
{
    TFacade f;
    f.Authenticate('2');
    CZEBUserSystemInfoField record = MakeRecord('1');
    ASSERT_EQ(f.pApi->RegisterUserSystemInfo(&record), 0);
    CZEBUserSystemInfoField registered = record;

    // Identities filling their whole width, without a terminator.
    CZEBReqUserLoginField login;
    memset(&login, 'B', sizeof(login));
    memset(login.UserID, 'U', sizeof(login.UserID));
    f.pUser->m_nResult = 0;
    EXPECT_EQ(f.pApi->ReqUserLogin(&login, 9), 0);
    ASSERT_EQ(f.UserSlots(), (std::vector<int>{kSubmitSlot, kLoginSlot}));
    ASSERT_EQ(f.pUser->Submitted.size(), 1u);
    const CZEBUserSystemInfoField* sent = &f.pUser->Submitted[0];
    EXPECT_NE(f.pUser->Calls[0].pArg, &record);
    EXPECT_EQ(std::string(sent->BrokerID), std::string(10, 'B'));
    EXPECT_EQ(std::string(sent->UserID), std::string(15, 'U'));
    EXPECT_EQ(memcmp(sent->ClientSystemInfo, registered.ClientSystemInfo, sizeof(sent->ClientSystemInfo)), 0);
    EXPECT_EQ(sent->ClientSystemInfoLen, 264);
    EXPECT_EQ(f.pUser->Calls[1].pArg, &login);
    EXPECT_EQ(f.pUser->Calls[1].nValue, 9);

    // A failed login returns to '4': the record stays but is not submitted.
    CZEBRspInfoField bad = {};
    bad.ErrorID = 1;
    f.UserSide()->OnRspUserLogin(nullptr, &bad, 9, true);
    f.pUser->Calls.clear();
    f.pApi->ReqUserLogin(&login, 10);
    EXPECT_EQ(f.UserSlots(), std::vector<int>{kLoginSlot});
    // Authenticated again in state '2', it is submitted again.
    f.Authenticate('2');
    f.pUser->Calls.clear();
    f.pApi->ReqUserLogin(&login, 11);
    EXPECT_EQ(f.UserSlots(), (std::vector<int>{kSubmitSlot, kLoginSlot}));
}

TEST(CWevoTraderApiImplTest, LoginInStateOneCollectsThisTerminalsRecordAndSubmitsItFirst)
{
    TFacade f;
    f.Authenticate('1');
    CZEBReqUserLoginField login = {};
    strcpy(login.BrokerID, "8888");
    strcpy(login.UserID, "trader01");
    f.pUser->m_nResult = -1;
    EXPECT_EQ(f.pApi->ReqUserLogin(&login, 3), -1);
    ASSERT_EQ(f.UserSlots(), (std::vector<int>{kSubmitSlot, kLoginSlot}));
    ASSERT_EQ(f.pUser->Submitted.size(), 1u);
    const CZEBUserSystemInfoField* sent = &f.pUser->Submitted[0];
    EXPECT_STREQ(sent->BrokerID, "8888");
    EXPECT_STREQ(sent->UserID, "trader01");
    // The collection writes a whole block, or nothing when its encryption fails.
    EXPECT_TRUE(sent->ClientSystemInfoLen == 264 || sent->ClientSystemInfoLen == 0);
    f.pUser->Calls.clear();
    f.pApi->ReqUserLogin(&login, 4); // a new record for every login
    EXPECT_EQ(f.UserSlots(), (std::vector<int>{kSubmitSlot, kLoginSlot}));
}

namespace {
// A record that MakeRecord makes, told apart from others by cMark through
// both halves of the structure: the block after its first 16 bytes, and the
// application ID and remark.
CZEBUserSystemInfoField MarkedRecord(char cMark)
{
    CZEBUserSystemInfoField r = MakeRecord('1');
    memset(r.ClientSystemInfo + 16, cMark, 264 - 16);
    memset(r.ClientAppID, cMark, sizeof(r.ClientAppID) - 1);
    memset(r.ClientLoginRemark, cMark, sizeof(r.ClientLoginRemark) - 1);
    return r;
}

// The bytes of every member of a record (not the padding between them).
std::string MemberBytes(const CZEBUserSystemInfoField& r)
{
    std::string bytes;
    auto add = [&bytes](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    add(r.BrokerID, sizeof(r.BrokerID));
    add(r.UserID, sizeof(r.UserID));
    add(&r.ClientSystemInfoLen, sizeof(r.ClientSystemInfoLen));
    add(r.ClientSystemInfo, sizeof(r.ClientSystemInfo));
    add(r.OldClientPublicIP, sizeof(r.OldClientPublicIP));
    add(&r.ClientIPPort, sizeof(r.ClientIPPort));
    add(r.ClientLoginTime, sizeof(r.ClientLoginTime));
    add(r.ClientAppID, sizeof(r.ClientAppID));
    add(r.ClientPublicIP, sizeof(r.ClientPublicIP));
    add(r.ClientLoginRemark, sizeof(r.ClientLoginRemark));
    return bytes;
}

// The name of the record in known that r equals member by member, or
// "a mix" when it equals none of them.
std::string WhichRecord(const CZEBUserSystemInfoField& r, const std::map<std::string, CZEBUserSystemInfoField>& known)
{
    for (const auto& k : known) {
        if (MemberBytes(r) == MemberBytes(k.second))
            return k.first;
    }
    return "a mix";
}

// The login of the identity MakeRecord writes: a login submits the
// registered record unchanged.
CZEBReqUserLoginField LoginOfTheRecordsIdentity()
{
    CZEBReqUserLoginField login = {};
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "u1");
    return login;
}

// What a login in state '2' submits now, by name among known.
std::string SubmittedByALogin(TFacade& f, const std::map<std::string, CZEBUserSystemInfoField>& known)
{
    size_t before = f.pUser->Submitted.size();
    CZEBReqUserLoginField login = LoginOfTheRecordsIdentity();
    f.pApi->ReqUserLogin(&login, 7);
    if (f.pUser->Submitted.size() != before + 1)
        return "no record";
    return WhichRecord(f.pUser->Submitted.back(), known);
}
} // namespace

// A login on one thread while a registration on another is held under the
// kept record's lock, after its write: the login waits for that lock (where
// the system shows a sleeping thread), returns only once the registration
// let it go, and submits the new record whole.
TEST(CWevoTraderApiImplTest, ALoginWhileARegistrationWritesSubmitsOneWholeRecord)
{
    CRegistrationHeldApi* api = nullptr;
    TFacade f(&api);
    f.Authenticate('2');
    CZEBUserSystemInfoField oldRecord = MarkedRecord('o');
    ASSERT_EQ(api->RegisterUserSystemInfo(&oldRecord), 0); // decrypts its first block: as kept
    CZEBUserSystemInfoField newRecord = MarkedRecord('n');
    api->holding = true;
    int registered = -99;
    std::thread registration([&] { registered = api->RegisterUserSystemInfo(&newRecord); });
    bool reached = api->inWrite.reached.Wait();

    int loggedIn = -99;
    kqtest::BlockingCall login([&] {
        CZEBReqUserLoginField req = LoginOfTheRecordsIdentity();
        loggedIn = api->ReqUserLogin(&req, 5);
    });
    bool waited = !kqtest::BlockingCall::CanSeeSleep() || login.WaitUntilBlocked();
    bool returnedWhileHeld = login.IsDone();
    api->inWrite.letGo.Open();
    login.Join();
    registration.join();

    ASSERT_TRUE(reached);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(loggedIn, 0);
    EXPECT_TRUE(waited);
    EXPECT_FALSE(returnedWhileHeld);
    ASSERT_EQ(f.UserSlots(), (std::vector<int>{kSubmitSlot, kLoginSlot}));
    EXPECT_EQ(WhichRecord(f.pUser->Submitted.at(0), {{"old", oldRecord}, {"new", newRecord}}), "new");
    // The kept record is the new one, whole.
    EXPECT_EQ(SubmittedByALogin(f, {{"old", oldRecord}, {"new", newRecord}}), "new");
}

// A second registration while a first is held under the kept record's lock,
// after its write: a valid one waits for that lock (where the system shows a
// sleeping thread), returns only once the first let it go, and then
// replaces the record whole; a refused one returns -5 at once, touching
// nothing. The kept record is always one valid record whole.
TEST(CWevoTraderApiImplTest, ASecondRegistrationWhileOneWritesLeavesOneWholeRecord)
{
    for (bool bSecondValid : {true, false}) {
        SCOPED_TRACE(bSecondValid ? "second valid" : "second refused");
        CRegistrationHeldApi* api = nullptr;
        TFacade f(&api);
        f.Authenticate('2');
        CZEBUserSystemInfoField oldRecord = MarkedRecord('o');
        ASSERT_EQ(api->RegisterUserSystemInfo(&oldRecord), 0);
        CZEBUserSystemInfoField heldRecord = MarkedRecord('h');
        CZEBUserSystemInfoField secondRecord = MarkedRecord('s');
        if (!bSecondValid)
            strcpy(secondRecord.ClientAppID, "a@b"); // refused by the record check
        api->holding = true;
        int held = -99;
        std::thread first([&] { held = api->RegisterUserSystemInfo(&heldRecord); });
        bool reached = api->inWrite.reached.Wait();

        int second = -99;
        kqtest::BlockingCall secondCall([&] { second = api->RegisterUserSystemInfo(&secondRecord); });
        bool waitedOrReturned;
        if (bSecondValid)
            waitedOrReturned = !kqtest::BlockingCall::CanSeeSleep() || secondCall.WaitUntilBlocked();
        else
            waitedOrReturned = kqtest::WaitUntil([&] { return secondCall.IsDone(); });
        bool returnedWhileHeld = secondCall.IsDone();
        api->inWrite.letGo.Open();
        secondCall.Join();
        first.join();

        ASSERT_TRUE(reached);
        EXPECT_EQ(held, 0);
        EXPECT_EQ(second, bSecondValid ? 0 : -5);
        EXPECT_TRUE(waitedOrReturned);
        EXPECT_EQ(returnedWhileHeld, !bSecondValid);
        std::map<std::string, CZEBUserSystemInfoField> known = {
            {"old", oldRecord}, {"held", heldRecord}, {"second", secondRecord}};
        EXPECT_EQ(SubmittedByALogin(f, known), bSecondValid ? "second" : "held");
    }
}

// A registration made while a login's record is being submitted (here from
// inside the submission) leaves the record being submitted alone: the login
// submits a copy of its own, never the kept record, which a registration
// rewrites in place.
TEST(CWevoTraderApiImplTest, ARegistrationDuringALoginsSubmissionLeavesTheSubmittedRecordAlone)
{
    TFacade f;
    f.Authenticate('2');
    CZEBUserSystemInfoField firstRecord = MarkedRecord('f');
    ASSERT_EQ(f.pApi->RegisterUserSystemInfo(&firstRecord), 0);
    CZEBUserSystemInfoField nextRecord = MarkedRecord('x');
    // Read when called: a registration decrypts its record's first block.
    auto known = [&] {
        return std::map<std::string, CZEBUserSystemInfoField>{{"first", firstRecord}, {"next", nextRecord}};
    };
    int registered = -99;
    std::string afterRegistration;
    f.pUser->DuringSubmit = [&](const CZEBUserSystemInfoField* pSubmitted) {
        registered = f.pApi->RegisterUserSystemInfo(&nextRecord);
        afterRegistration = WhichRecord(*pSubmitted, known());
    };
    EXPECT_EQ(SubmittedByALogin(f, known()), "first");
    f.pUser->DuringSubmit = nullptr;
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(afterRegistration, "first");
    EXPECT_EQ(SubmittedByALogin(f, known()), "next");
}

TEST(CWevoTraderApiImplTest, LoginInOtherStatesOnlyLogsIn)
{
    for (char state : {'3', '4', '2', '9'}) {
        TFacade f;
        if (state != '4')
            f.Authenticate(state);
        CZEBReqUserLoginField login = {};
        f.pApi->ReqUserLogin(&login, 1);
        EXPECT_EQ(f.UserSlots(), std::vector<int>{kLoginSlot}) << state;
    }
}

TEST(CWevoTraderApiImplTest, NullStructuresAreRefused)
{
    TFacade f;
    f.Authenticate('2');
    EXPECT_EQ(f.pApi->RegisterUserSystemInfo(nullptr), -1);
    f.Authenticate('3');
    EXPECT_EQ(f.pApi->SubmitUserSystemInfo(nullptr), -1);
    f.Authenticate('1');
    f.pUser->m_nResult = -1;
    EXPECT_EQ(f.pApi->ReqUserLogin(nullptr, 1), -1);
    EXPECT_EQ(f.UserSlots(), std::vector<int>{kLoginSlot});
}
