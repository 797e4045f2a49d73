// The generated request methods and dispatcher on the real engine, against
// the trading test front on the loopback address: structures go out and come
// back byte for byte, returns and error returns on the private topic, a query
// answered in several packages, an error response, a two-field transfer, the
// queries that travel on the dialog flow, and the throttle.

#include "UserApiTestSupport.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/CRecordingUserSpi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The same wait as kWaitMs, as a duration for the recorder's WaitForNamed; the front's WaitFor
// still takes kWaitMs in milliseconds.
const std::chrono::milliseconds kWait(kWaitMs);

// A structure whose members hold a byte pattern (padding zero), as the
// codec gives it back.
template <class T>
T PatternOf(const CFieldDescribe& d, unsigned seed)
{
    // The wire image is exactly the stream size and cycles through the capital letters from the
    // seed: with seed 3 it starts "DEF…" and byte 23 wraps round to 'A', so each seed gives a
    // distinct, printable pattern in every member.
    std::vector<char> wire(static_cast<size_t>(d.GetStreamSize()));
    for (size_t i = 0; i < wire.size(); ++i)
        wire[i] = static_cast<char>('A' + (seed + i) % 26);
    // Zeroed before unpacking because BytesOf compares all sizeof(T) bytes, padding included;
    // without it two equal structures could differ in their padding.
    T value;
    std::memset(&value, 0, sizeof(value));
    d.Unpack(&value, wire.data(), static_cast<int>(wire.size()));
    return value;
}

template <class T>
std::string WireOf(const CFieldDescribe& d, const T& value)
{
    // Packs into a buffer of the stream size, the form a field takes on the wire, so tests compare
    // it with the field data the front received.
    std::string wire(static_cast<size_t>(d.GetStreamSize()), '\0');
    d.Pack(&value, &wire[0]);
    return wire;
}

template <class T>
std::vector<char> BytesOf(const T& value)
{
    // The whole object representation, padding included, in the form the recorder keeps a
    // structure's bytes for comparison.
    const char* p = reinterpret_cast<const char*>(&value);
    return std::vector<char>(p, p + sizeof(value));
}

// Zeroed first and copied with one byte kept back, so ErrorMsg always ends in a terminator and a
// longer message is cut.
std::string RspInfoWire(int32_t errorId, const char* message)
{
    CZEBRspInfoField info;
    std::memset(&info, 0, sizeof(info));
    info.ErrorID = errorId;
    std::strncpy(info.ErrorMsg, message, sizeof(info.ErrorMsg) - 1);
    return WireOf(g_CZEBRspInfoFieldDescribe, info);
}

// Adds the generated recording callback object to the fixture and helpers that read the front's
// received requests by TID.
class UserMessagesEndToEnd : public UserApiFixture
{
protected:
    // The object goes before the callback object it calls.
    ~UserMessagesEndToEnd() override { ReleaseApi(); }

    // Front, object (private topic from the start), connection and login,
    // with the generated recording callback object registered.
    void ConnectAndLogin()
    {
        // Subscribing and registering before StartApi makes the private topic part of the first
        // login and lets the recorder see OnFrontConnected; an ASSERT failing here ends only this
        // helper, not the calling test.
        MakeFront();
        MakeApi(m_dir.Prefix());
        m_api->SubscribePrivateTopic(0);
        m_api->RegisterSpi(&m_rec);
        StartApi();
        ASSERT_TRUE(m_rec.WaitForNamed("OnFrontConnected", 1, kWait));
        CZEBReqUserLoginField login = MakeLogin("secret-pw");
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, 7));
        ASSERT_TRUE(m_rec.WaitForNamed("OnRspUserLogin", 1, kWait));
    }

    // The requests of this TID that reached the front.
    std::vector<TTestPackage> RequestsOf(uint32_t tid)
    {
        // Scans every request the front has taken in, from any connection, keeping arrival order.
        std::vector<TTestPackage> found;
        for (const TTestFrontRequest& r : m_front->GetFront()->GetRequests())
            if (r.package.tid == tid)
                found.push_back(r.package);
        return found;
    }

    bool WaitForRequest(uint32_t tid, size_t n = 1)
    {
        // Polls until at least n requests of the TID have arrived, or kWaitMs passes.
        return m_front->GetFront()->WaitFor([&] { return RequestsOf(tid).size() >= n; }, kWaitMs);
    }

    // A member of this class, so it is destroyed before the base fixture's destructor runs; the
    // destructor above releases the object first.
    CRecordingUserSpi m_rec;
};

} // namespace

TEST_F(UserMessagesEndToEnd, AnOrderInsertComesBackByteForByteInItsResponse)
{
    ConnectAndLogin();
    CZEBInputOrderField order = PatternOf<CZEBInputOrderField>(g_CZEBInputOrderFieldDescribe, 3);
    // A negative request id passes through unchanged, both onto the wire and into the response
    // callback.
    ASSERT_EQ(0, m_api->ReqInputOrder(&order, -21));
    ASSERT_TRUE(m_rec.WaitForNamed("OnRspInputOrder", 1, kWait));
    TRecordedUserCall call = m_rec.Named("OnRspInputOrder")[0];
    EXPECT_EQ(16, call.nSlot);
    EXPECT_EQ(BytesOf(order), call.Field);
    EXPECT_EQ(-21, call.nRequestID);
    EXPECT_TRUE(call.bIsLast);
    EXPECT_FALSE(call.bHasRspInfo); // the echo carries none

    // On the wire: TID, chain 'L', version 17, the identifier, one field, topic 1.
    ASSERT_TRUE(WaitForRequest(TID_ReqInputOrder));
    TTestPackage sent = RequestsOf(TID_ReqInputOrder)[0];
    EXPECT_EQ('L', sent.chain);
    EXPECT_EQ(0x11, sent.version);
    EXPECT_EQ(-21, sent.requestId);
    EXPECT_EQ(1, sent.series);
    ASSERT_EQ(1u, sent.fields.size());
    EXPECT_EQ(g_CZEBInputOrderFieldDescribe.GetFieldID(), sent.fields[0].fid);
    // The field bytes equal the describe's own packing, so the request method packs its structure
    // with the same describe.
    EXPECT_EQ(WireOf(g_CZEBInputOrderFieldDescribe, order), sent.fields[0].data);
}

TEST_F(UserMessagesEndToEnd, OrderAndTradeReturnsAndAnErrorReturnOnThePrivateTopic)
{
    ConnectAndLogin();
    CZEBOrderField order = PatternOf<CZEBOrderField>(g_CZEBOrderFieldDescribe, 1);
    CZEBTradeField trade = PatternOf<CZEBTradeField>(g_CZEBTradeFieldDescribe, 2);
    CZEBInputOrderField rejected = PatternOf<CZEBInputOrderField>(g_CZEBInputOrderFieldDescribe, 4);
    TTestPackage rtnOrder, rtnTrade, errRtn;
    rtnOrder.tid = TID_RtnOrder;
    rtnOrder.Add(g_CZEBOrderFieldDescribe.GetFieldID(), WireOf(g_CZEBOrderFieldDescribe, order));
    rtnTrade.tid = TID_RtnTrade;
    rtnTrade.Add(g_CZEBTradeFieldDescribe.GetFieldID(), WireOf(g_CZEBTradeFieldDescribe, trade));
    errRtn.tid = TID_ErrRtnInputOrder;
    // An error return carries two fields: the rejected input order, then the response information
    // with the error id and message.
    errRtn.Add(g_CZEBInputOrderFieldDescribe.GetFieldID(), WireOf(g_CZEBInputOrderFieldDescribe, rejected))
        .Add(FID_CZEBRspInfoField, RspInfoWire(31, "insufficient margin"));
    // Topic 2 is the private topic, subscribed from 0 in ConnectAndLogin, so all three returns
    // reach this session.
    m_front->GetFront()->Publish(2, rtnOrder);
    m_front->GetFront()->Publish(2, rtnTrade);
    m_front->GetFront()->Publish(2, errRtn);

    // The three were published in order on one topic, so once the error return has come the order
    // and trade returns before it have been handled.
    ASSERT_TRUE(m_rec.WaitForNamed("OnErrRtnInputOrder", 1, kWait));
    std::vector<TRecordedUserCall> orders = m_rec.Named("OnRtnOrder");
    std::vector<TRecordedUserCall> trades = m_rec.Named("OnRtnTrade");
    ASSERT_EQ(1u, orders.size());
    ASSERT_EQ(1u, trades.size());
    EXPECT_EQ(348, orders[0].nSlot);
    EXPECT_EQ(BytesOf(order), orders[0].Field);
    EXPECT_EQ(349, trades[0].nSlot);
    EXPECT_EQ(BytesOf(trade), trades[0].Field);
    TRecordedUserCall err = m_rec.Named("OnErrRtnInputOrder")[0];
    EXPECT_EQ(BytesOf(rejected), err.Field);
    EXPECT_EQ(31, err.RspInfo.ErrorID);
    EXPECT_STREQ("insufficient margin", err.RspInfo.ErrorMsg);
}

TEST_F(UserMessagesEndToEnd, AQueryAnsweredInSeveralPackagesFlagsOnlyItsLastRow)
{
    CZEBInvestorPositionField rows[3];
    for (unsigned i = 0; i < 3; ++i)
        rows[i] = PatternOf<CZEBInvestorPositionField>(g_CZEBInvestorPositionFieldDescribe, 10 + i);
    TTestPackage first, second;
    first.tid = second.tid = TID_RspQryInvestorPosition;
    // Both packages go on topic 4, the query topic; chain 'C' marks the first as continued and 'L'
    // the second as last.
    first.series = second.series = 4;
    first.chain = 'C';
    second.chain = 'L';
    const uint16_t fid = g_CZEBInvestorPositionFieldDescribe.GetFieldID();
    // The response information comes before the rows in the first package and after the row in the
    // second, so the test covers both field orders.
    first.Add(FID_CZEBRspInfoField, RspInfoWire(0, ""))
        .Add(fid, WireOf(g_CZEBInvestorPositionFieldDescribe, rows[0]))
        .Add(fid, WireOf(g_CZEBInvestorPositionFieldDescribe, rows[1]));
    second.Add(fid, WireOf(g_CZEBInvestorPositionFieldDescribe, rows[2])).Add(FID_CZEBRspInfoField, RspInfoWire(0, ""));

    ConnectAndLogin();
    // The front answers this TID with the scripted packages in place of its usual echo.
    m_front->GetFront()->SetScript(TID_ReqQryInvestorPosition, {first, second});
    CZEBQryInvestorPositionField query;
    std::memset(&query, 0, sizeof(query));
    std::strcpy(query.InstrumentID, "IO2412-C-3900");
    ASSERT_EQ(0, m_api->ReqQryInvestorPosition(&query, 88));
    ASSERT_TRUE(m_rec.WaitForNamed("OnRspQryInvestorPosition", 3, kWait));
    std::vector<TRecordedUserCall> calls = m_rec.Named("OnRspQryInvestorPosition");
    ASSERT_EQ(3u, calls.size());
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(BytesOf(rows[i]), calls[i].Field) << i;
        EXPECT_EQ(88, calls[i].nRequestID);
        // Each row's callback carries the package's response information, whichever side of the
        // row it sat on.
        EXPECT_TRUE(calls[i].bHasRspInfo);
        EXPECT_EQ(i == 2, calls[i].bIsLast) << i;
    }
    // The last package freed the throttle: the next query goes.
    m_throttleClock.Advance(1000);
    EXPECT_EQ(0, m_api->ReqQryInvestorPosition(&query, 89));
}

TEST_F(UserMessagesEndToEnd, AnErrorResponseReachesOnRspError)
{
    TTestPackage error;
    error.tid = TID_RspError;
    error.series = 1;
    error.chain = 'C';
    error.Add(FID_CZEBRspInfoField, RspInfoWire(90, "front busy"));
    ConnectAndLogin();
    // The scripted error replaces the echo, which is why no OnRspInputOrder is recorded.
    m_front->GetFront()->SetScript(TID_ReqInputOrder, {error});
    CZEBInputOrderField order = PatternOf<CZEBInputOrderField>(g_CZEBInputOrderFieldDescribe, 5);
    ASSERT_EQ(0, m_api->ReqInputOrder(&order, 44));
    ASSERT_TRUE(m_rec.WaitForNamed("OnRspError", 1, kWait));
    TRecordedUserCall call = m_rec.Named("OnRspError")[0];
    EXPECT_EQ(341, call.nSlot);
    EXPECT_EQ(44, call.nRequestID);
    EXPECT_TRUE(call.bIsLast);
    EXPECT_EQ(90, call.RspInfo.ErrorID);
    EXPECT_TRUE(m_rec.Named("OnRspInputOrder").empty());
}

TEST_F(UserMessagesEndToEnd, ATransferCarriesItsHeaderAndItsBody)
{
    ConnectAndLogin();
    CZEBTransferHeaderField header = PatternOf<CZEBTransferHeaderField>(g_CZEBTransferHeaderFieldDescribe, 6);
    CZEBTransferBankToFutureReqField body =
        PatternOf<CZEBTransferBankToFutureReqField>(g_CZEBTransferBankToFutureReqFieldDescribe, 7);
    // A transfer is one package with two fields, the header first and then the body, each packed
    // by its own describe.
    ASSERT_EQ(0, m_api->ReqTransferBankToFuture(&header, &body, 5));
    ASSERT_TRUE(WaitForRequest(TID_ReqTransferBankToFuture));
    TTestPackage sent = RequestsOf(TID_ReqTransferBankToFuture)[0];
    EXPECT_EQ(1, sent.series);
    ASSERT_EQ(2u, sent.fields.size());
    EXPECT_EQ(g_CZEBTransferHeaderFieldDescribe.GetFieldID(), sent.fields[0].fid);
    EXPECT_EQ(WireOf(g_CZEBTransferHeaderFieldDescribe, header), sent.fields[0].data);
    EXPECT_EQ(g_CZEBTransferBankToFutureReqFieldDescribe.GetFieldID(), sent.fields[1].fid);
    EXPECT_EQ(WireOf(g_CZEBTransferBankToFutureReqFieldDescribe, body), sent.fields[1].data);
}

TEST_F(UserMessagesEndToEnd, QueriesOnTheDialogFlowPassTheThrottleWhileAQueryIsOutstanding)
{
    ConnectAndLogin();
    // The trading-account query stays unanswered: one query outstanding.
    m_front->GetFront()->SetScript(TID_ReqQryTradingAccount, {});
    CZEBQryTradingAccountField account;
    std::memset(&account, 0, sizeof(account));
    ASSERT_EQ(0, m_api->ReqQryTradingAccount(&account, 1));
    // The second query on the query topic is refused with -2 while the first awaits its answer.
    EXPECT_EQ(-2, m_api->ReqQryTradingAccount(&account, 2));

    CZEBQryHisOrderField hisOrder;
    CZEBQueryBrokerDepositField deposit;
    CZEBQueryCFMMCTradingAccountTokenField token;
    std::memset(&hisOrder, 0, sizeof(hisOrder));
    std::memset(&deposit, 0, sizeof(deposit));
    std::memset(&token, 0, sizeof(token));
    // These three queries travel on the dialog topic, so the outstanding query does not hold them
    // back.
    EXPECT_EQ(0, m_api->ReqQryHisOrder(&hisOrder, 3));
    EXPECT_EQ(0, m_api->ReqQueryBrokerDeposit(&deposit, 4));
    EXPECT_EQ(0, m_api->ReqQueryCFMMCTradingAccountToken(&token, 5));
    for (uint32_t tid : {TID_ReqQryHisOrder, TID_ReqQueryBrokerDeposit, TID_ReqQueryCFMMCTradingAccountToken}) {
        ASSERT_TRUE(WaitForRequest(tid)) << std::hex << tid;
        EXPECT_EQ(1, RequestsOf(tid)[0].series) << std::hex << tid; // the dialog topic
    }
    ASSERT_TRUE(WaitForRequest(TID_ReqQryTradingAccount));
    EXPECT_EQ(4, RequestsOf(TID_ReqQryTradingAccount)[0].series); // the query topic
    EXPECT_EQ(1u, RequestsOf(TID_ReqQryTradingAccount).size());   // the refused one never left
    // The echoed answers of the dialog-flow queries arrive as usual.
    ASSERT_TRUE(m_rec.WaitForNamed("OnRspQueryCFMMCTradingAccountToken", 1, kWait));
    EXPECT_EQ(5, m_rec.Named("OnRspQueryCFMMCTradingAccountToken")[0].nRequestID);
}

TEST_F(UserMessagesEndToEnd, ANullStructureOrNoSessionReturnsMinusOne)
{
    MakeFront();
    MakeApi(m_dir.Prefix());
    CZEBInputOrderField order = PatternOf<CZEBInputOrderField>(g_CZEBInputOrderFieldDescribe, 1);
    // Before Init: no session.
    EXPECT_EQ(-1, m_api->ReqInputOrder(&order, 1));
    m_api->RegisterSpi(&m_rec);
    StartApi();
    ASSERT_TRUE(m_rec.WaitForNamed("OnFrontConnected", 1, kWait));
    // A null structure returns -1 even once connected, for one-field and two-field requests alike.
    EXPECT_EQ(-1, m_api->ReqInputOrder(nullptr, 2));
    EXPECT_EQ(-1, m_api->ReqTransferBankToFuture(nullptr, nullptr, 3));
    // A connection without a login is enough for the request to be accepted and echoed.
    EXPECT_EQ(0, m_api->ReqInputOrder(&order, 4));
    ASSERT_TRUE(m_rec.WaitForNamed("OnRspInputOrder", 1, kWait));
    // Only the last request was ever sent.
    std::vector<TTestPackage> sent = RequestsOf(TID_ReqInputOrder);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(4, sent[0].requestId);
    EXPECT_TRUE(RequestsOf(TID_ReqTransferBankToFuture).empty());
}
