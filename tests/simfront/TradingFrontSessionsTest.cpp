// The simulated trading front keeps its sessions and users apart: each
// dialog and query answer reaches only the session that asked, and each
// return reaches only the sessions of the user whose order it is, on a
// private topic numbered for that user alone (so that a session resumes the
// user's returns from its own count).

#include "simfront/CRawFrontClient.h"
#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "support/Wait.h"

#include "datastruct/DayNumber.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/simfront/SimFrontCodes.h"
#include "tools/simfront/SimFrontErrors.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using kqtest::WaitUntil;

const char kDay[] = "20240910";

TSimFrontOptions TwoUsers()
{
    TSimFrontOptions options;
    options.tradingDay = kDay;
    options.users["u1"] = "pass-1";
    options.users["u2"] = "pass-2";
    return options;
}

const char* PasswordOf(const std::string& user)
{
    return user == "u1" ? "pass-1" : "pass-2";
}

// A session that authenticates (request identifier authId) and logs in.
std::unique_ptr<CSimFrontClient> LoggedIn(const CTempDir& dir, const CSimTradingFront& front, const std::string& user,
                                          int resumeType, int authId)
{
    std::unique_ptr<CSimFrontClient> client(new CSimFrontClient(dir.Prefix(), front.GetAddress(), resumeType, user));
    EXPECT_TRUE(client->Authenticate(1, authId)) << user;
    EXPECT_TRUE(client->LogIn(1, PasswordOf(user))) << user;
    EXPECT_EQ(client->Calls("OnRspUserLogin").back().RspInfo.ErrorID, 0) << user;
    return client;
}

// The request identifiers of a callback's calls.
std::vector<int> RequestIds(const CSimFrontClient& client, const std::string& name)
{
    std::vector<int> ids;
    for (const TRecordedUserCall& call : client.Calls(name))
        ids.push_back(call.nRequestID);
    return ids;
}

std::vector<int> Range(int first, int count)
{
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(first + i);
    return ids;
}

// The returns by kind and order reference (each test gives every order a
// reference of its own; the orders name no UserID: the front knows whose
// order it is by the session).
std::multiset<std::string> ReturnRefs(const CSimFrontClient& client)
{
    std::multiset<std::string> refs;
    for (const TRecordedUserCall& call : client.Calls("OnRtnOrder"))
        refs.insert(std::string("order ") + call.FieldAs<CZEBOrderField>().OrderRef);
    for (const TRecordedUserCall& call : client.Calls("OnRtnTrade"))
        refs.insert(std::string("trade ") + call.FieldAs<CZEBTradeField>().OrderRef);
    return refs;
}

// What filled buys return: each order twice (queueing, all traded) and a trade.
std::multiset<std::string> FilledBuys(const std::vector<std::string>& orderRefs)
{
    std::multiset<std::string> refs;
    for (const std::string& ref : orderRefs)
        refs.insert({"order " + ref, "order " + ref, "trade " + ref});
    return refs;
}

// The private topic's count in a flow path's file, once it reaches count.
bool PrivateCountReaches(const CTempDir& dir, uint32_t count)
{
    const std::string header = Header(uint16_t(DateToDayNumber(kDay)), count);
    return WaitUntil([&] { return ReadFile(dir.File("Private.con")).substr(0, 6) == header; });
}

} // namespace

TEST(TradingFrontSessions, TwoUsersGetTheirOwnAnswersAndReturnsOnly)
{
    CTempDir dir1;
    CTempDir dir2;
    CSimTradingFront front(TwoUsers(), nullptr);
    ASSERT_TRUE(front.Start());
    std::unique_ptr<CSimFrontClient> u1 = LoggedIn(dir1, front, "u1", 0, 11);
    std::unique_ptr<CSimFrontClient> u2 = LoggedIn(dir2, front, "u2", 0, 21);

    // u2 places 100 orders that fill (300 returns), u1 one.
    std::vector<std::string> refs2;
    for (int i = 0; i < 100; ++i) {
        refs2.push_back("b" + std::to_string(i));
        ASSERT_TRUE(u2->BuyAtTheAsk(refs2.back(), 2000 + i));
    }
    ASSERT_TRUE(u2->WaitFor("OnRspInputOrder", 100));
    ASSERT_TRUE(u2->WaitForReturns(300));
    ASSERT_TRUE(u1->BuyAtTheAsk("a1", 1000));
    ASSERT_TRUE(u1->WaitForReturns(3));
    // Whatever the front sent either session has arrived after these.
    ASSERT_TRUE(u1->QueryInstruments(1500));
    ASSERT_TRUE(u2->QueryInstruments(2500));

    EXPECT_EQ(RequestIds(*u1, "OnRspAuthenticate"), std::vector<int>{11});
    EXPECT_EQ(RequestIds(*u2, "OnRspAuthenticate"), std::vector<int>{21});
    EXPECT_EQ(RequestIds(*u1, "OnRspUserLogin").size(), 1u);
    EXPECT_EQ(RequestIds(*u2, "OnRspUserLogin").size(), 1u);
    EXPECT_EQ(RequestIds(*u1, "OnRspInputOrder"), std::vector<int>{1000});
    EXPECT_EQ(RequestIds(*u2, "OnRspInputOrder"), Range(2000, 100));
    EXPECT_EQ(RequestIds(*u1, "OnRspQryInstrument"), std::vector<int>(3, 1500));
    EXPECT_EQ(RequestIds(*u2, "OnRspQryInstrument"), std::vector<int>(3, 2500));
    EXPECT_EQ(ReturnRefs(*u1), FilledBuys({"a1"}));
    EXPECT_EQ(ReturnRefs(*u2), FilledBuys(refs2));
    // Each user's private topic is numbered for that user alone.
    EXPECT_TRUE(PrivateCountReaches(dir1, 3));
    EXPECT_TRUE(PrivateCountReaches(dir2, 300));
}

TEST(TradingFrontSessions, EverySessionOfAUserGetsTheUsersReturnsAndItsOwnAnswers)
{
    CTempDir dirA;
    CTempDir dirB;
    CTempDir dirC;
    CSimTradingFront front(TwoUsers(), nullptr);
    ASSERT_TRUE(front.Start());
    std::unique_ptr<CSimFrontClient> a = LoggedIn(dirA, front, "u1", 1, 11);
    std::unique_ptr<CSimFrontClient> c = LoggedIn(dirC, front, "u2", 1, 31);
    ASSERT_TRUE(a->BuyAtTheAsk("a1", 100));
    ASSERT_TRUE(c->BuyAtTheAsk("c1", 100));
    ASSERT_TRUE(a->WaitForReturns(3));
    ASSERT_TRUE(c->WaitForReturns(3));

    // u1's second session resumes the whole of u1's topic, then places an
    // order under the same request identifier as the first session's.
    std::unique_ptr<CSimFrontClient> b = LoggedIn(dirB, front, "u1", 0, 21);
    ASSERT_TRUE(b->WaitForReturns(3));
    ASSERT_TRUE(b->BuyAtTheAsk("b1", 100));
    ASSERT_TRUE(b->WaitFor("OnRspInputOrder", 1));
    ASSERT_TRUE(a->WaitForReturns(6));
    ASSERT_TRUE(b->WaitForReturns(6));
    ASSERT_TRUE(a->QueryInstruments(150));
    ASSERT_TRUE(b->QueryInstruments(250));
    ASSERT_TRUE(c->QueryInstruments(350));

    EXPECT_EQ(ReturnRefs(*a), FilledBuys({"a1", "b1"}));
    EXPECT_EQ(ReturnRefs(*b), FilledBuys({"a1", "b1"}));
    EXPECT_EQ(ReturnRefs(*c), FilledBuys({"c1"}));
    EXPECT_EQ(RequestIds(*a, "OnRspAuthenticate"), std::vector<int>{11});
    EXPECT_EQ(RequestIds(*b, "OnRspAuthenticate"), std::vector<int>{21});
    EXPECT_EQ(RequestIds(*c, "OnRspAuthenticate"), std::vector<int>{31});
    ASSERT_EQ(a->Calls("OnRspInputOrder").size(), 1u);
    ASSERT_EQ(b->Calls("OnRspInputOrder").size(), 1u);
    EXPECT_STREQ(a->Calls("OnRspInputOrder")[0].FieldAs<CZEBInputOrderField>().OrderRef, "a1");
    EXPECT_STREQ(b->Calls("OnRspInputOrder")[0].FieldAs<CZEBInputOrderField>().OrderRef, "b1");
    EXPECT_EQ(RequestIds(*a, "OnRspQryInstrument"), std::vector<int>(3, 150));
    EXPECT_EQ(RequestIds(*b, "OnRspQryInstrument"), std::vector<int>(3, 250));
    EXPECT_TRUE(PrivateCountReaches(dirA, 6));
    EXPECT_TRUE(PrivateCountReaches(dirB, 6));
    EXPECT_TRUE(PrivateCountReaches(dirC, 3));

    // The first session's flow path again, resumed from its count (6 of
    // u1's returns while the front made 9): nothing of before comes again,
    // and a new order's returns come.
    a.reset();
    std::unique_ptr<CSimFrontClient> again = LoggedIn(dirA, front, "u1", 1, 41);
    ASSERT_TRUE(again->QueryInstruments(450));
    EXPECT_EQ(again->Returns(), 0);
    ASSERT_TRUE(again->BuyAtTheAsk("a2", 101));
    ASSERT_TRUE(again->WaitForReturns(3));
    ASSERT_TRUE(again->QueryInstruments(451));
    EXPECT_EQ(ReturnRefs(*again), FilledBuys({"a2"}));
    EXPECT_TRUE(PrivateCountReaches(dirA, 9));
}

// An order action answers the session that sent it; the order's return goes
// to the user whose order it is, the error returns to the user who acted.
TEST(TradingFrontSessions, ReturnsOfActionsAndRefusalsGoToTheirUsers)
{
    CTempDir dir1;
    CTempDir dir2;
    CSimTradingFront front(TwoUsers(), nullptr);
    ASSERT_TRUE(front.Start());
    std::unique_ptr<CSimFrontClient> u1 = LoggedIn(dir1, front, "u1", 1, 11);
    std::unique_ptr<CSimFrontClient> u2 = LoggedIn(dir2, front, "u2", 1, 21);
    ASSERT_TRUE(u2->Buy("rests", 200, 0.1400)); // below the ask: rests as order 1
    ASSERT_TRUE(u2->WaitFor("OnRtnOrder", 1));
    ASSERT_STREQ(u2->Calls("OnRtnOrder")[0].FieldAs<CZEBOrderField>().OrderSysID, "1");
    ASSERT_TRUE(u1->Cancel("1", 100)); // another user's order: not found
    ASSERT_TRUE(u1->WaitFor("OnRspInputOrderAction", 1));
    ASSERT_TRUE(u2->Cancel("1", 201));
    ASSERT_TRUE(u2->WaitFor("OnRtnOrder", 2));
    ASSERT_TRUE(u2->Cancel("1", 202)); // no longer resting
    ASSERT_TRUE(u1->Buy("nosuch", 102, 1.0, "NOSUCH"));
    ASSERT_TRUE(u1->WaitFor("OnErrRtnOrderAction", 1));
    ASSERT_TRUE(u2->WaitFor("OnErrRtnOrderAction", 1));
    ASSERT_TRUE(u1->WaitFor("OnErrRtnInputOrder", 1));
    ASSERT_TRUE(u1->QueryInstruments(150));
    ASSERT_TRUE(u2->QueryInstruments(250));

    EXPECT_EQ(RequestIds(*u1, "OnRspInputOrderAction"), std::vector<int>{100});
    EXPECT_EQ(RequestIds(*u1, "OnRspInputOrder"), std::vector<int>{102});
    EXPECT_EQ(u1->Returns(), 0);
    ASSERT_EQ(u1->Count("OnErrRtnOrderAction"), 1);
    EXPECT_EQ(u1->Calls("OnErrRtnOrderAction")[0].RspInfo.ErrorID, simfront::kOrderNotFound.id);
    EXPECT_EQ(u1->Count("OnErrRtnInputOrder"), 1);
    EXPECT_EQ(RequestIds(*u2, "OnRspInputOrder"), std::vector<int>{200});
    EXPECT_EQ(RequestIds(*u2, "OnRspInputOrderAction"), (std::vector<int>{201, 202}));
    ASSERT_EQ(u2->Count("OnErrRtnOrderAction"), 1);
    EXPECT_EQ(u2->Calls("OnErrRtnOrderAction")[0].RspInfo.ErrorID, simfront::kOrderFinished.id);
    EXPECT_EQ(u2->Count("OnErrRtnInputOrder"), 0);
    ASSERT_EQ(u2->Calls("OnRtnOrder").size(), 2u);
    EXPECT_EQ(u2->Calls("OnRtnOrder")[1].FieldAs<CZEBOrderField>().OrderStatus, '5') << "cancelled";
    EXPECT_TRUE(PrivateCountReaches(dir1, 2));
    EXPECT_TRUE(PrivateCountReaches(dir2, 3));
}

// Started again on the same day with its journal, the front gives each user
// the user's own returns back, numbered as before.
TEST(TradingFrontSessions, AJournalReadBackKeepsTheUsersApart)
{
    CTempDir frontDir;
    CTempDir dir1;
    CTempDir dir2;
    TSimFrontOptions options = TwoUsers();
    options.journal = frontDir.File("returns.journal");
    {
        CSimTradingFront front(options, nullptr);
        ASSERT_TRUE(front.Start());
        std::unique_ptr<CSimFrontClient> u1 = LoggedIn(dir1, front, "u1", 1, 11);
        std::unique_ptr<CSimFrontClient> u2 = LoggedIn(dir2, front, "u2", 1, 21);
        ASSERT_TRUE(u1->BuyAtTheAsk("a1", 100));
        ASSERT_TRUE(u1->WaitForReturns(3));
        ASSERT_TRUE(u2->BuyAtTheAsk("b1", 100));
        ASSERT_TRUE(u2->BuyAtTheAsk("b2", 101));
        ASSERT_TRUE(u2->WaitForReturns(6));
    }
    CSimTradingFront front(options, nullptr);
    ASSERT_TRUE(front.Start());
    EXPECT_EQ(front.GetReplayedCount(), 9u);
    CTempDir fresh1;
    CTempDir fresh2;
    // From the start on new flow paths: each user's returns, and only them.
    std::unique_ptr<CSimFrontClient> u1 = LoggedIn(fresh1, front, "u1", 0, 12);
    std::unique_ptr<CSimFrontClient> u2 = LoggedIn(fresh2, front, "u2", 0, 22);
    // From its count on the old flow path: nothing again, then the new order.
    std::unique_ptr<CSimFrontClient> u1Again = LoggedIn(dir1, front, "u1", 1, 13);
    ASSERT_TRUE(u1Again->BuyAtTheAsk("a2", 102));
    ASSERT_TRUE(u1Again->WaitForReturns(3));
    ASSERT_TRUE(u1->WaitForReturns(6));
    ASSERT_TRUE(u1->QueryInstruments(150));
    ASSERT_TRUE(u2->QueryInstruments(250));
    ASSERT_TRUE(u1Again->QueryInstruments(350));

    EXPECT_EQ(ReturnRefs(*u1), FilledBuys({"a1", "a2"}));
    EXPECT_EQ(ReturnRefs(*u2), FilledBuys({"b1", "b2"}));
    EXPECT_EQ(ReturnRefs(*u1Again), FilledBuys({"a2"}));
    EXPECT_TRUE(PrivateCountReaches(fresh1, 6));
    EXPECT_TRUE(PrivateCountReaches(fresh2, 6));
    EXPECT_TRUE(PrivateCountReaches(dir1, 6));
}

namespace {

// The login's answer of a session.
CZEBRspUserLoginField LoginAnswer(const CSimFrontClient& client)
{
    return client.Calls("OnRspUserLogin").back().FieldAs<CZEBRspUserLoginField>();
}

// The order returns of a session by OrderRef: the last one of each.
std::map<std::string, CZEBOrderField> LastOrders(const CSimFrontClient& client)
{
    std::map<std::string, CZEBOrderField> orders;
    for (const TRecordedUserCall& call : client.Calls("OnRtnOrder"))
        orders[call.FieldAs<CZEBOrderField>().OrderRef] = call.FieldAs<CZEBOrderField>();
    return orders;
}

} // namespace

// The session a login's answer gives is the one the session's orders
// carry, whatever came before it (a connection that never logs in, a
// refused login): a cancel by OrderRef with the login's FrontID and
// SessionID acts on that session's order alone, and one naming no
// session's order is refused.
TEST(TradingFrontSessions, ACancelByOrderRefActsOnTheOrderOfTheSessionNamed)
{
    CTempDir dir1;
    CTempDir dir2;
    CTempDir refusedDir;
    CSimTradingFront front(TwoUsers(), nullptr);
    ASSERT_TRUE(front.Start());
    CRawFrontClient idle(front.GetTradingFront()->GetFront()->GetPort());
    ASSERT_TRUE(idle.IsConnected());
    ASSERT_TRUE(front.GetTradingFront()->GetFront()->WaitForAccepts(1, kqtest::kWaitCapMs));
    {
        CSimFrontClient refused(refusedDir.Prefix(), front.GetAddress(), 1, "u1");
        ASSERT_TRUE(refused.Authenticate(1, 9));
        ASSERT_TRUE(refused.LogIn(1, "wrong"));
        ASSERT_NE(refused.Calls("OnRspUserLogin").back().RspInfo.ErrorID, 0);
    }
    std::unique_ptr<CSimFrontClient> alice = LoggedIn(dir1, front, "u1", 1, 11);
    std::unique_ptr<CSimFrontClient> bob = LoggedIn(dir2, front, "u2", 1, 21);
    const CZEBRspUserLoginField aliceLogin = LoginAnswer(*alice);
    const CZEBRspUserLoginField bobLogin = LoginAnswer(*bob);
    ASSERT_NE(aliceLogin.SessionID, bobLogin.SessionID);
    // Both rest (below the ask) under the same OrderRef.
    ASSERT_TRUE(alice->Buy("1", 100, 0.1400));
    ASSERT_TRUE(bob->Buy("1", 200, 0.1400));
    ASSERT_TRUE(alice->WaitFor("OnRtnOrder", 1));
    ASSERT_TRUE(bob->WaitFor("OnRtnOrder", 1));
    EXPECT_EQ(LastOrders(*alice)["1"].SessionID, aliceLogin.SessionID);
    EXPECT_EQ(LastOrders(*alice)["1"].FrontID, aliceLogin.FrontID);
    EXPECT_EQ(LastOrders(*bob)["1"].SessionID, bobLogin.SessionID);

    // No session of the front has this number: nothing is cancelled.
    ASSERT_TRUE(bob->CancelByRef("1", bobLogin.FrontID, aliceLogin.SessionID + bobLogin.SessionID + 7, 201));
    ASSERT_TRUE(bob->WaitFor("OnRspInputOrderAction", 1));
    EXPECT_EQ(bob->Calls("OnRspInputOrderAction")[0].RspInfo.ErrorID, simfront::kOrderNotFound.id);
    // Bob's own session: his order, not Alice's.
    ASSERT_TRUE(bob->CancelByRef("1", bobLogin.FrontID, bobLogin.SessionID, 202));
    ASSERT_TRUE(bob->WaitFor("OnRspInputOrderAction", 2));
    EXPECT_EQ(bob->Calls("OnRspInputOrderAction")[1].RspInfo.ErrorID, 0);
    ASSERT_TRUE(bob->WaitFor("OnRtnOrder", 2));
    EXPECT_EQ(LastOrders(*bob)["1"].OrderStatus, simfront::kStatusCancelled);
    ASSERT_TRUE(alice->QueryInstruments(150));
    EXPECT_EQ(alice->Count("OnRtnOrder"), 1);
    EXPECT_EQ(LastOrders(*alice)["1"].OrderStatus, simfront::kStatusQueueing);
}

// Started again with its journal, the front gives no session a number that
// the journal's orders carry: a new session's cancel by OrderRef leaves the
// order of an earlier session alone.
TEST(TradingFrontSessions, AfterARestartNewSessionsDoNotReuseTheJournalsNumbers)
{
    CTempDir frontDir;
    CTempDir dir1;
    CTempDir dir2;
    TSimFrontOptions options = TwoUsers();
    options.journal = frontDir.File("returns.journal");
    int32_t before = 0;
    {
        CSimTradingFront front(options, nullptr);
        ASSERT_TRUE(front.Start());
        std::unique_ptr<CSimFrontClient> alice = LoggedIn(dir1, front, "u1", 1, 11);
        ASSERT_TRUE(alice->Buy("1", 100, 0.1400));
        ASSERT_TRUE(alice->WaitFor("OnRtnOrder", 1));
        before = LastOrders(*alice)["1"].SessionID;
        EXPECT_EQ(before, LoginAnswer(*alice).SessionID);
    }
    CSimTradingFront front(options, nullptr);
    ASSERT_TRUE(front.Start());
    std::unique_ptr<CSimFrontClient> bob = LoggedIn(dir2, front, "u2", 1, 21);
    const CZEBRspUserLoginField bobLogin = LoginAnswer(*bob);
    EXPECT_GT(bobLogin.SessionID, before);
    ASSERT_TRUE(bob->Buy("1", 200, 0.1400));
    ASSERT_TRUE(bob->WaitFor("OnRtnOrder", 1));
    ASSERT_TRUE(bob->CancelByRef("1", bobLogin.FrontID, bobLogin.SessionID, 201));
    ASSERT_TRUE(bob->WaitFor("OnRtnOrder", 2));
    EXPECT_EQ(LastOrders(*bob)["1"].OrderStatus, simfront::kStatusCancelled);

    CZEBQryOrderField query;
    std::memset(&query, 0, sizeof(query));
    int rc = -3;
    ASSERT_TRUE(WaitUntil([&] { return (rc = bob->Api()->ReqQryOrder(&query, 202)) != -3; }));
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(bob->WaitUntilLast("OnRspQryOrder"));
    std::map<int32_t, char> statusBySession;
    for (const TRecordedUserCall& call : bob->Calls("OnRspQryOrder"))
        statusBySession[call.FieldAs<CZEBOrderField>().SessionID] = call.FieldAs<CZEBOrderField>().OrderStatus;
    EXPECT_EQ(statusBySession[before], simfront::kStatusQueueing);
    EXPECT_EQ(statusBySession[bobLogin.SessionID], simfront::kStatusCancelled);
}

// An order action finds the acting user's orders only: another user's
// order, named either way, resting or filled, is not found, with the very
// answer and error return of an order the front never had, and stays as it
// was for its own user.
struct TOtherUsersOrderCase
{
    const char* name;
    bool byRef; // named by OrderRef with the owner's session, else by OrderSysID
    bool filled;
};

void PrintTo(const TOtherUsersOrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class TradingFrontOtherUsersOrder : public ::testing::TestWithParam<TOtherUsersOrderCase>
{
};

TEST_P(TradingFrontOtherUsersOrder, IsNotFound)
{
    const TOtherUsersOrderCase& c = GetParam();
    CTempDir dir1;
    CTempDir dir2;
    CSimTradingFront front(TwoUsers(), nullptr);
    ASSERT_TRUE(front.Start());
    std::unique_ptr<CSimFrontClient> alice = LoggedIn(dir1, front, "u1", 1, 11);
    std::unique_ptr<CSimFrontClient> bob = LoggedIn(dir2, front, "u2", 1, 21);
    const CZEBRspUserLoginField bobLogin = LoginAnswer(*bob);
    ASSERT_TRUE(bob->Buy("7", 200, c.filled ? 0.1510 : 0.1400));
    ASSERT_TRUE(bob->WaitForReturns(c.filled ? 3 : 1));
    const CZEBOrderField order = LastOrders(*bob)["7"];
    ASSERT_EQ(order.OrderStatus, c.filled ? simfront::kStatusAllTraded : simfront::kStatusQueueing);

    // An order the front never had, then Bob's.
    ASSERT_TRUE(alice->Cancel("999", 100));
    ASSERT_TRUE(alice->WaitFor("OnErrRtnOrderAction", 1));
    ASSERT_TRUE(c.byRef ? alice->CancelByRef("7", bobLogin.FrontID, bobLogin.SessionID, 101)
                        : alice->Cancel(order.OrderSysID, 101));
    ASSERT_TRUE(alice->WaitFor("OnErrRtnOrderAction", 2));
    const std::vector<TRecordedUserCall> answers = alice->Calls("OnRspInputOrderAction");
    const std::vector<TRecordedUserCall> errors = alice->Calls("OnErrRtnOrderAction");
    ASSERT_EQ(answers.size(), 2u);
    for (const std::vector<TRecordedUserCall>* calls : {&answers, &errors}) {
        for (const TRecordedUserCall& call : *calls) {
            EXPECT_EQ(call.RspInfo.ErrorID, simfront::kOrderNotFound.id) << call.Name;
            EXPECT_STREQ(call.RspInfo.ErrorMsg, simfront::kOrderNotFound.message) << call.Name;
        }
    }
    EXPECT_EQ(alice->Returns(), 0);

    // Bob's order is as it was: his own cancel finds it.
    ASSERT_TRUE(bob->Cancel(order.OrderSysID, 201));
    ASSERT_TRUE(bob->WaitFor("OnRspInputOrderAction", 1));
    EXPECT_EQ(bob->Calls("OnRspInputOrderAction")[0].RspInfo.ErrorID, c.filled ? simfront::kOrderFinished.id : 0);
    ASSERT_TRUE(bob->QueryInstruments(250));
    EXPECT_EQ(bob->Count("OnRtnOrder"), 2);
    EXPECT_EQ(LastOrders(*bob)["7"].OrderStatus, c.filled ? simfront::kStatusAllTraded : simfront::kStatusCancelled);
}

INSTANTIATE_TEST_SUITE_P(Cases, TradingFrontOtherUsersOrder,
                         ::testing::Values(TOtherUsersOrderCase{"RestingByOrderSysId", false, false},
                                           TOtherUsersOrderCase{"RestingByOrderRef", true, false},
                                           TOtherUsersOrderCase{"FilledByOrderSysId", false, true}),
                         [](const ::testing::TestParamInfo<TOtherUsersOrderCase>& info) {
                             return std::string(info.param.name);
                         });
