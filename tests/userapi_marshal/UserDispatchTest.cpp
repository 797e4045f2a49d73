// The dispatcher against the schema and the handler frames, fed with built
// packages (no sessions): every incoming TID reaches its callback slot with
// its decoded structure; rows, the last-package flag, missing structures and
// response information, engine routes, dropped and unknown TIDs.

#include "MessageSchemaReader.h"
#include "UserTestKit.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "support/SecretRuns.h"
#include "support/StackResidue.h"
#include "userapi_se/CRecordingUserSpi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace {

class UserDispatch : public ::testing::Test
{
protected:
    void SetUp() override { m_Api.RegisterSpi(&m_Spi); }

    void Dispatch(CReceivedPackage& package, int topic = 1) { m_Api.DispatchResponse(package.Get(), topic); }

    const MessageCallback& CallbackOfTid(uint32_t tid)
    {
        for (const MessageCallback& c : TheMessageSchema().callbacks)
            if (c.tid == tid)
                return c;
        throw std::runtime_error("no callback for the TID");
    }

    CQuarnWevoUserApiImpl m_Api;
    CRecordingUserSpi m_Spi;
};

// The recording callback object whose callbacks also copy the structure
// they are handed into a local of a frame of their own, as an
// application's callback may: a copy on the stack below the delivery
// whatever the build's optimisation (the decoder's own copies stay there
// only in an unoptimised build).
class CStackCopyingSpi : public CRecordingUserSpi
{
protected:
    void OnRecorded(const TRecordedUserCall& call) override
    {
        if (call.bHasField)
            kqtest::HoldBytesInAFrame(call.Field.data(), call.Field.size());
    }
};

std::vector<char> Wire(const CFieldDescribe* d, unsigned seed)
{
    return Pattern(static_cast<size_t>(d->GetStreamSize()), seed);
}

bool IsRouted(uint32_t tid)
{
    for (const auto& r : TheMessageSchema().routes)
        if (r.first == tid)
            return true;
    return false;
}

// The names of the members that carry a secret, as the catalogue's list of
// them names them (one a line; "#" starts a comment).
const std::set<std::string>& SecretMemberNames()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> read;
        std::ifstream in(KQ_SECRET_SCHEMA_PATH);
        std::string line;
        while (std::getline(in, line)) {
            const size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string::npos || line[start] == '#')
                continue;
            read.insert(line.substr(start, line.find_last_not_of(" \t\r") + 1 - start));
        }
        return read;
    }();
    return names;
}

// The members of a structure that carry a secret, as its descriptor names them.
std::vector<const TMemberDescribe*> SecretMembers(const CFieldDescribe* d)
{
    std::vector<const TMemberDescribe*> members;
    for (int i = 0; i < d->GetMemberCount(); ++i)
        if (SecretMemberNames().count(d->GetMemberDesc(i)->szName) != 0)
            members.push_back(d->GetMemberDesc(i));
    return members;
}

} // namespace

TEST_F(UserDispatch, TheHandlerTableFollowsTheSchema)
{
    std::vector<const MessageCallback*> delivered;
    for (const MessageCallback& c : TheMessageSchema().callbacks)
        if (c.tid != 0 && !IsRouted(c.tid))
            delivered.push_back(&c);
    ASSERT_EQ(487u, delivered.size());
    ASSERT_EQ(kHandlerCount, static_cast<int>(delivered.size()));
    int kinds[4] = {0, 0, 0, 0};
    for (const MessageCallback* c : delivered) {
        SCOPED_TRACE(c->name);
        const THandlerEntry* e = FindHandlerEntry(c->tid);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c->tid, e->nTID);
        EXPECT_EQ(c->slot, e->nSpiSlot);
        EXPECT_EQ(c->name, e->pszCallback);
        const char* kindNames[4] = {"response", "error_response", "return", "error_return"};
        ASSERT_TRUE(e->nKind >= 0 && e->nKind < 4);
        EXPECT_EQ(c->shape, kindNames[e->nKind]);
        ++kinds[e->nKind];
        if (c->structure.empty())
            EXPECT_EQ(nullptr, e->pDescribe);
        else
            EXPECT_EQ(c->structure, e->pDescribe->GetFieldName());
        EXPECT_EQ(c->store, e->bStoreDepthMarketData);
    }
    EXPECT_EQ(410, kinds[HANDLER_RESPONSE]);
    EXPECT_EQ(1, kinds[HANDLER_ERROR_RESPONSE]);
    EXPECT_EQ(42, kinds[HANDLER_RETURN]);
    EXPECT_EQ(34, kinds[HANDLER_ERROR_RETURN]);
    for (int i = 1; i < kHandlerCount; ++i)
        EXPECT_LT(g_HandlerEntries[i - 1].nTID, g_HandlerEntries[i].nTID);
    // The engine's routes, the dropped TID and the handshake answer have no
    // handler of their own.
    for (uint32_t tid : {0x3001u, 0x300Bu, 0x3011u, 0xF102u, 0xF103u, 0x1865Bu, 0x18659u})
        EXPECT_EQ(nullptr, FindHandlerEntry(tid)) << std::hex << tid;
}

// One package per incoming TID with one occurrence of its structure (when it
// has one) and response information: one call of the schema's slot with the
// decoded structure and the arguments of its shape.
TEST_F(UserDispatch, EveryTidReachesItsSlotWithItsDecodedStructure)
{
    int checked = 0;
    for (const MessageCallback& c : TheMessageSchema().callbacks) {
        if (c.tid == 0 || IsRouted(c.tid))
            continue;
        SCOPED_TRACE(c.name);
        m_Spi.Clear();
        CReceivedPackage package(c.tid, 'L', 4242);
        std::vector<char> expected;
        if (!c.structure.empty()) {
            const CFieldDescribe* d = DescribeByName(c.structure);
            ASSERT_NE(nullptr, d);
            std::vector<char> wire = Wire(d, static_cast<unsigned>(c.slot));
            expected = Decoded(d, wire);
            package.Field(d, wire);
        }
        package.RspInfo(17, "refused");
        Dispatch(package);
        std::vector<TRecordedUserCall> calls = m_Spi.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.slot, calls[0].nSlot);
        EXPECT_EQ(c.name, calls[0].Name);
        EXPECT_EQ(!c.structure.empty(), calls[0].bHasField);
        EXPECT_EQ(expected, calls[0].Field);
        if (c.shape == "return")
            EXPECT_FALSE(calls[0].bHasRspInfo);
        else {
            EXPECT_TRUE(calls[0].bHasRspInfo);
            EXPECT_EQ(17, calls[0].RspInfo.ErrorID);
            EXPECT_STREQ("refused", calls[0].RspInfo.ErrorMsg);
        }
        if (c.shape == "response" || c.shape == "error_response") {
            EXPECT_EQ(4242, calls[0].nRequestID);
            EXPECT_TRUE(calls[0].bIsLast);
        }
        ++checked;
    }
    EXPECT_EQ(487, checked);
}

TEST_F(UserDispatch, RowsOfAResponseCarryTheLastFlagOnTheLastRowOfTheLastPackage)
{
    const CFieldDescribe* d = &g_CZEBInvestorPositionFieldDescribe;
    const uint32_t tid = 0x8005;
    ASSERT_EQ("CZEBInvestorPositionField", CallbackOfTid(tid).structure);

    struct TCase
    {
        char chain;
        bool lastFlags[3];
    } cases[] = {{'L', {false, false, true}}, {'C', {false, false, false}}, {0, {false, false, false}}};
    for (const TCase& t : cases) {
        m_Spi.Clear();
        CReceivedPackage package(tid, t.chain, static_cast<uint32_t>(-9));
        package.RspInfo(0, "");
        for (unsigned row = 0; row < 3; ++row)
            package.Field(d, Wire(d, row * 13));
        Dispatch(package, 4);
        std::vector<TRecordedUserCall> calls = m_Spi.Calls();
        ASSERT_EQ(3u, calls.size());
        for (unsigned row = 0; row < 3; ++row) {
            EXPECT_EQ(t.lastFlags[row], calls[row].bIsLast) << "chain " << t.chain << " row " << row;
            EXPECT_EQ(-9, calls[row].nRequestID);
            EXPECT_TRUE(calls[row].bHasRspInfo);
            EXPECT_EQ(Decoded(d, Wire(d, row * 13)), calls[row].Field);
        }
    }
}

TEST_F(UserDispatch, AResponseWithoutOccurrenceGivesOneNullCallFlaggedLast)
{
    for (char chain : {'L', 'C'}) {
        m_Spi.Clear();
        CReceivedPackage package(0x4001, chain, 12);
        package.RspInfo(31, "no such instrument");
        Dispatch(package);
        std::vector<TRecordedUserCall> calls = m_Spi.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ("OnRspInputOrder", calls[0].Name);
        EXPECT_FALSE(calls[0].bHasField);
        EXPECT_TRUE(calls[0].bIsLast);
        EXPECT_EQ(12, calls[0].nRequestID);
        EXPECT_EQ(31, calls[0].RspInfo.ErrorID);
    }
}

TEST_F(UserDispatch, AnErrorResponseIsAlwaysLast)
{
    for (char chain : {'L', 'C'}) {
        m_Spi.Clear();
        CReceivedPackage package(0x1, chain, 5);
        package.RspInfo(90, "busy");
        Dispatch(package);
        std::vector<TRecordedUserCall> calls = m_Spi.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(341, calls[0].nSlot);
        EXPECT_TRUE(calls[0].bIsLast);
        EXPECT_EQ(5, calls[0].nRequestID);
        EXPECT_EQ(90, calls[0].RspInfo.ErrorID);
    }
    // Without response information: a null pointer, never an empty structure.
    m_Spi.Clear();
    CReceivedPackage bare(0x1, 'L', 6);
    Dispatch(bare);
    ASSERT_EQ(1u, m_Spi.Count());
    EXPECT_FALSE(m_Spi.Calls()[0].bHasRspInfo);
}

TEST_F(UserDispatch, ReturnsAndErrorReturnsWithoutOccurrence)
{
    CReceivedPackage emptyReturn(0xF001, 'L', 0);
    Dispatch(emptyReturn, 2);
    EXPECT_EQ(0u, m_Spi.Count());

    CReceivedPackage emptyErrorReturn(0xF003, 'L', 0);
    emptyErrorReturn.RspInfo(22, "rejected");
    Dispatch(emptyErrorReturn, 2);
    std::vector<TRecordedUserCall> calls = m_Spi.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("OnErrRtnInputOrder", calls[0].Name);
    EXPECT_FALSE(calls[0].bHasField);
    EXPECT_EQ(22, calls[0].RspInfo.ErrorID);

    // An error return without response information passes null.
    m_Spi.Clear();
    CReceivedPackage bare(0xF003, 'L', 0);
    bare.Field(&g_CZEBInputOrderFieldDescribe, Wire(&g_CZEBInputOrderFieldDescribe, 3));
    Dispatch(bare, 2);
    ASSERT_EQ(1u, m_Spi.Count());
    EXPECT_TRUE(m_Spi.Calls()[0].bHasField);
    EXPECT_FALSE(m_Spi.Calls()[0].bHasRspInfo);
}

TEST_F(UserDispatch, AResponseWithoutRspInfoPassesNull)
{
    CReceivedPackage package(0x4001, 'L', 1);
    package.Field(&g_CZEBInputOrderFieldDescribe, Wire(&g_CZEBInputOrderFieldDescribe, 1));
    Dispatch(package);
    ASSERT_EQ(1u, m_Spi.Count());
    EXPECT_FALSE(m_Spi.Calls()[0].bHasRspInfo);
}

TEST_F(UserDispatch, AShortRowKeepsNothingOfThePreviousRow)
{
    const CFieldDescribe* d = &g_CZEBTradingAccountFieldDescribe;
    std::vector<char> full = Wire(d, 40);
    std::vector<char> shortRow(full.begin(), full.begin() + 20);
    for (char& b : shortRow)
        b = 'x';
    CReceivedPackage package(0x8007, 'L', 2); // trading-account query answer
    ASSERT_EQ("CZEBTradingAccountField", CallbackOfTid(0x8007).structure);
    package.Field(d, full).Field(d, shortRow);
    Dispatch(package);
    std::vector<TRecordedUserCall> calls = m_Spi.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(Decoded(d, full), calls[0].Field);
    EXPECT_EQ(Decoded(d, shortRow), calls[1].Field);
    // The decoded short row is the short bytes followed by zeros only.
    std::vector<char> tail(calls[1].Field.begin() + 20, calls[1].Field.end());
    EXPECT_EQ(std::vector<char>(tail.size(), 0), tail);
}

TEST_F(UserDispatch, OtherFieldsArePassedOverAndAFieldRunningPastTheEndStopsTheRows)
{
    const CFieldDescribe* d = &g_CZEBOrderFieldDescribe;
    CReceivedPackage package(0xF001, 'L', 0);
    package.Field(&g_CZEBTradeFieldDescribe, Wire(&g_CZEBTradeFieldDescribe, 1))
        .Field(d, Wire(d, 2))
        .RspInfo(0, "")
        .Field(d, Wire(d, 3));
    // A last field whose stated length runs past the end of the package.
    CWEVOPackage* p = package.Get();
    char* area = p->AddField(d->GetFieldID(), 10);
    ASSERT_NE(nullptr, area);
    area[-2] = 0x7F; // length 0x7F0A
    Dispatch(package, 2);
    std::vector<TRecordedUserCall> calls = m_Spi.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(Decoded(d, Wire(d, 2)), calls[0].Field);
    EXPECT_EQ(Decoded(d, Wire(d, 3)), calls[1].Field);
}

TEST_F(UserDispatch, TheTidChoosesTheStructureOfASharedFieldIdentifier)
{
    // CZEBInputInternalTransferField shares its FID with CZEBExchangeField.
    ASSERT_EQ(g_CZEBExchangeFieldDescribe.GetFieldID(), g_CZEBInputInternalTransferFieldDescribe.GetFieldID());
    const CFieldDescribe* d = &g_CZEBInputInternalTransferFieldDescribe;
    CReceivedPackage transfer(0x1010002, 'L', 8);
    transfer.Field(d, Wire(d, 5));
    Dispatch(transfer);
    CReceivedPackage exchange(0x4406, 'L', 9);
    exchange.Field(&g_CZEBExchangeFieldDescribe, Wire(&g_CZEBExchangeFieldDescribe, 6));
    Dispatch(exchange);
    std::vector<TRecordedUserCall> calls = m_Spi.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("OnRspInputInternalTransfer", calls[0].Name);
    EXPECT_EQ(Decoded(d, Wire(d, 5)), calls[0].Field);
    EXPECT_EQ("OnRspSubscribeMarketDataByExchange", calls[1].Name);
}

TEST_F(UserDispatch, DepthMarketDataIsStoredBeforeItIsDelivered)
{
    const CFieldDescribe* d = &g_CZEBDepthMarketDataFieldDescribe;
    CReceivedPackage package(0xF101, 'L', 0);
    package.Field(d, Wire(d, 1)).Field(d, Wire(d, 2));
    Dispatch(package, 3);
    ASSERT_EQ(2u, m_Api.m_Stored.size());
    EXPECT_EQ(Decoded(d, Wire(d, 1)), m_Api.m_Stored[0]);
    EXPECT_EQ(Decoded(d, Wire(d, 2)), m_Api.m_Stored[1]);
    std::vector<TRecordedUserCall> calls = m_Spi.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(352, calls[0].nSlot);
    EXPECT_EQ(m_Api.m_Stored[1], calls[1].Field);

    // Stored also while no callback object is registered.
    m_Api.RegisterSpi(nullptr);
    Dispatch(package, 3);
    EXPECT_EQ(4u, m_Api.m_Stored.size());
    EXPECT_EQ(2u, m_Spi.Count());
}

TEST_F(UserDispatch, EngineRoutesDroppedAndUnknownTids)
{
    struct TCase
    {
        uint32_t tid;
        const char* call; // engine call expected, or null
    } cases[] = {
        {0x3001, "HandleRspUserLogin 0x3001 -1"},
        {0x300B, "HandleRspUserPasswordUpdate 0x300B -1"},
        {0x3011, "HandleRspAuthenticate 0x3011 -1"},
        {0xF102, "HandleRtnDissemination 0xF102 3"},
        {0xF103, "MergeDepthMarketData 0xF103 3"},
        {0x1865B, nullptr},
        {0x18659, nullptr},
        {0x0, nullptr},
        {0x9, nullptr},
        {0x3000, nullptr}, // a request TID
        {0xFFFFFFFF, nullptr},
        {0x104001, nullptr}, // 0x4001 with a high bit more
    };
    for (const TCase& t : cases) {
        m_Api.m_EngineCalls.clear();
        CReceivedPackage package(t.tid, 'L', 1);
        package.RspInfo(0, "").Field(&g_CZEBInputOrderFieldDescribe, Wire(&g_CZEBInputOrderFieldDescribe, 1));
        Dispatch(package, 3);
        if (t.call != nullptr) {
            ASSERT_EQ(1u, m_Api.m_EngineCalls.size()) << std::hex << t.tid;
            EXPECT_EQ(t.call, m_Api.m_EngineCalls[0]);
        } else
            EXPECT_TRUE(m_Api.m_EngineCalls.empty()) << std::hex << t.tid;
    }
    EXPECT_EQ(0u, m_Spi.Count());
}

// The answers to the requests whose password members are protected echo
// them: their buffer is marked to be wiped when freed, and they are
// delivered as any response. Other packages leave their buffer unmarked.
TEST_F(UserDispatch, AnswersThatEchoProtectedPasswordsMarkTheirBufferForWiping)
{
    struct TCase
    {
        uint32_t tid;
        const char* callback;
        bool marked;
    } cases[] = {
        {0x300F, "OnRspTradingAccountPasswordUpdate", true},
        {0x1800C, "OnRspTransfer3", true},
        {0x1800E, "OnRspTransfer4", true},
        {0x1801A, "OnRspQueryAccount", true},
        {0x18604, "OnRspReserveOpenAccountTpd", true},
        {0x18607, "OnRspSecuritiesDepositInterest", true},
        {0x1010002, "OnRspInputInternalTransfer", true},
        {0x4001, "OnRspInputOrder", false},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.callback);
        m_Spi.Clear();
        CReceivedPackage package(t.tid, 'L', 5);
        package.RspInfo(0, "");
        Dispatch(package);
        EXPECT_EQ(t.marked, package.Get()->GetBuffer()->HoldsSecret());
        std::vector<TRecordedUserCall> calls = m_Spi.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(t.callback, calls[0].Name);
        EXPECT_EQ(5, calls[0].nRequestID);
    }
}

// Every incoming structure with a member that carries a secret (a password,
// an authentication code, a key, a token...): two rows of it, each such
// member holding a secret of its own (29 characters, or as many as the
// member takes), are delivered with their secrets, and once the package is
// handled nothing of any secret is left on the stack, with a callback object
// (one that copies each row into a local) or without one. The package's
// buffer is marked to be wiped when freed
// (the answers to the requests whose passwords the engine protects echo
// them, clear bytes included); other packages leave it unmarked.
TEST_F(UserDispatch, RowsWithASecretLeaveNoneOnTheStackAndMarkTheirBufferForWiping)
{
    ASSERT_FALSE(SecretMemberNames().empty());
    int withSecrets = 0;
    int shapes[4] = {0, 0, 0, 0};
    std::set<std::string> checked; // callback.member
    for (const MessageCallback& c : TheMessageSchema().callbacks) {
        if (c.tid == 0 || IsRouted(c.tid) || c.structure.empty())
            continue;
        SCOPED_TRACE(c.name);
        const CFieldDescribe* d = DescribeByName(c.structure);
        ASSERT_NE(nullptr, d);
        const std::vector<const TMemberDescribe*> members = SecretMembers(d);
        CReceivedPackage package(c.tid, 'L', 6);
        package.RspInfo(0, "");
        std::vector<std::string> secrets;
        for (int row = 0; row < 2; ++row) {
            std::vector<char> wire = Wire(d, static_cast<unsigned>(c.slot + row));
            for (size_t k = 0; k < members.size(); ++k) {
                char secret[64];
                snprintf(secret, sizeof(secret), "Pw-%04d-%d-%02d-protected-clear!", c.slot, row,
                         static_cast<int>(k));
                const size_t length = std::min<size_t>(29, static_cast<size_t>(members[k]->nSize) - 1);
                ASSERT_GE(length, 12u);
                secrets.emplace_back(secret, length);
                std::memset(wire.data() + members[k]->nStreamOffset, 0, static_cast<size_t>(members[k]->nSize));
                std::memcpy(wire.data() + members[k]->nStreamOffset, secret, length);
                checked.insert(c.name + "." + members[k]->szName);
            }
            package.Field(d, wire);
        }
        CStackCopyingSpi spi;
        for (bool withSpi : {true, false}) {
            m_Api.RegisterSpi(withSpi ? &spi : nullptr);
            const std::string stack = kqtest::StackAfterCall([&] { Dispatch(package, 2); });
            for (const std::string& secret : secrets)
                EXPECT_FALSE(kqtest::HoldsSecretRun(stack.data(), stack.size(), secret, 8))
                    << secret << (withSpi ? "" : " without a callback object");
            if (!withSpi)
                continue;
            // The callbacks had the rows, secrets and all.
            std::vector<TRecordedUserCall> calls = spi.Calls();
            ASSERT_EQ(2u, calls.size());
            std::string seen(calls[0].Field.begin(), calls[0].Field.end());
            seen.append(calls[1].Field.begin(), calls[1].Field.end());
            for (const std::string& secret : secrets)
                EXPECT_NE(std::string::npos, seen.find(secret)) << secret;
        }
        m_Api.RegisterSpi(&m_Spi);
        EXPECT_EQ(!members.empty(), package.Get()->GetBuffer()->HoldsSecret());
        if (!members.empty()) {
            ++withSecrets;
            ++shapes[FindHandlerEntry(c.tid)->nKind];
        }
    }
    // Responses, returns and error returns are among them; so are the
    // authentication codes, the keys and the tokens, not only passwords.
    EXPECT_EQ(85, withSecrets);
    EXPECT_GT(shapes[HANDLER_RESPONSE], 0);
    EXPECT_GT(shapes[HANDLER_RETURN], 0);
    EXPECT_GT(shapes[HANDLER_ERROR_RETURN], 0);
    for (const char* expected :
         {"OnRspInsertAuthenticationCode.AuthCode", "OnRspUpdateAppAuthenticationCode.PreAuthCode",
          "OnRtnCFMMCTradingAccountToken.Token", "OnRspQryCFMMCTradingAccountKey.CurrentKey",
          "OnRtnNotifyFutureSignIn.PinKey", "OnRtnNotifyFutureSignIn.MacKey", "OnRtnBrokerUserSmsCode.SmsCode",
          "OnRspInsertBrokerUserOTPParam.AuthKey", "OnRspManualSyncBrokerUserOTP.FirstOTP",
          "OnRspTradingAccountPasswordUpdate.NewPassword"})
        EXPECT_EQ(1u, checked.count(expected)) << expected;
}

TEST_F(UserDispatch, WithoutACallbackObjectPackagesAreConsumedWithoutEffect)
{
    m_Api.RegisterSpi(nullptr);
    CReceivedPackage response(0x4001, 'L', 1);
    response.RspInfo(0, "").Field(&g_CZEBInputOrderFieldDescribe, Wire(&g_CZEBInputOrderFieldDescribe, 1));
    CReceivedPackage empty(0x4001, 'L', 2);
    CReceivedPackage error(0x1, 'L', 3);
    CReceivedPackage errorReturn(0xF003, 'L', 0);
    for (CReceivedPackage* p : {&response, &empty, &error, &errorReturn})
        Dispatch(*p);
    // Registering later replays nothing.
    m_Api.RegisterSpi(&m_Spi);
    EXPECT_EQ(0u, m_Spi.Count());
    Dispatch(response);
    EXPECT_EQ(1u, m_Spi.Count());
}

TEST_F(UserDispatch, ANullPackageIsIgnored)
{
    m_Api.DispatchResponse(nullptr, 0);
    EXPECT_EQ(0u, m_Spi.Count());
}
