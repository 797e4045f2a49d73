// The simulated trading front and a journal of its trading day that holds
// returns without a user (written when every user's returns were numbered
// on one shared private topic, or whose order named no user): no client's
// count could resume such a journal exactly, so the front does not start,
// says why and what to do, and leaves the file as it is; one whose return
// names an empty user (which the front never writes) is refused for that.
// Such a journal of another day is moved aside and a new one started, and a
// journal whose returns all name their user is read back whole. A journal
// that holds a number the front continues (OrderSysID, TradeID, QuoteSysID,
// SequenceNo, SessionID) at the limit of its type is refused the same way,
// and one just below it is read back and continued up to the limit.

#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "support/JournalRecord.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/simfront/CSimJournal.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/UserMessageTids.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char kJournalDay[] = "20240910";

// A return of that kind carrying the structure.
template <class T>
TTestPackage Packed(uint32_t tid, const CFieldDescribe& describe, const T& field)
{
    TTestPackage p;
    p.tid = tid;
    p.Add(describe.GetFieldID(), testfront::Pack(describe, field));
    return p;
}

// An order return of a user (UserID as the order named it).
TTestPackage OrderReturn(const char* orderSysId, const char* userId)
{
    CZEBOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::snprintf(order.OrderSysID, sizeof(order.OrderSysID), "%s", orderSysId);
    std::snprintf(order.UserID, sizeof(order.UserID), "%s", userId);
    std::strcpy(order.InstrumentID, "10007001");
    order.OrderStatus = '3';
    return Packed(TID_RtnOrder, g_CZEBOrderFieldDescribe, order);
}

using kqtest::JournalRecord;

// A journal of a day: its header (as the journal writes it), then the records.
void WriteOldJournal(const std::string& path, const char* day, const std::string& records)
{
    {
        CSimJournal journal;
        std::vector<TSimJournalEntry> read;
        ASSERT_TRUE(journal.Open(path, day, &read));
    }
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(records.data(), 1, records.size(), f);
    std::fclose(f);
}

struct TOldJournalCase
{
    const char* name;
    const char* journalDay;
    // Records after the header.
    std::string (*records)();
    bool starts;
    size_t replayed;   // when it starts
    const char* count; // when refused: "N of M"
    bool emptyUser;    // refused for an empty user rather than none
};

void PrintTo(const TOldJournalCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string OldRecords()
{
    // Three users' returns as the front numbered them on one topic, one of
    // an order that named no user.
    return JournalRecord(OrderReturn("1", "u1"), nullptr) + JournalRecord(OrderReturn("2", "u2"), nullptr) +
           JournalRecord(OrderReturn("3", ""), nullptr) + JournalRecord(OrderReturn("4", "u3"), nullptr);
}

std::string OldRecordsCutShort()
{
    return OldRecords() + std::string("\x00\x00\x00\x40partial", 11);
}

std::string OldThenNewRecords()
{
    return JournalRecord(OrderReturn("1", "u1"), nullptr) + JournalRecord(OrderReturn("2", "u2"), "u2") +
           JournalRecord(OrderReturn("3", "u1"), "u1");
}

std::string EmptyUserRecord()
{
    return JournalRecord(OrderReturn("1", "u1"), "u1") + JournalRecord(OrderReturn("2", ""), "");
}

std::string NewRecords()
{
    return JournalRecord(OrderReturn("1", "u1"), "u1") + JournalRecord(OrderReturn("2", "u2"), "u2");
}

class TradingFrontOldJournal : public ::testing::TestWithParam<TOldJournalCase>
{
};

} // namespace

TEST_P(TradingFrontOldJournal, IsRefusedWithAReasonOrReadWhole)
{
    const TOldJournalCase& c = GetParam();
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    WriteOldJournal(path, c.journalDay, c.records());
    const std::string before = ReadFile(path);

    TSimFrontOptions options;
    options.tradingDay = kJournalDay;
    options.users["u1"] = "pass-1";
    options.journal = path;
    CSimTradingFront front(options, nullptr);
    const bool started = front.Start();
    ASSERT_EQ(started, c.starts) << front.GetStartProblem();
    if (started) {
        EXPECT_EQ(front.GetReplayedCount(), c.replayed);
        EXPECT_EQ(front.GetStartProblem(), "");
        return;
    }
    // The line names the file, how many returns have no user (or an empty
    // one), why the file cannot be used, and the ways out.
    const std::string problem = front.GetStartProblem();
    const std::string head = "the journal " + path + " holds " + c.count + " return(s) of trading day 20240910 ";
    if (c.emptyUser) {
        EXPECT_NE(problem.find(head + "whose user is empty"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("shared private topic"), std::string::npos) << "not the old numbering: " << problem;
    } else {
        EXPECT_NE(problem.find(head + "without a user"), std::string::npos) << problem;
        EXPECT_NE(problem.find("no client could be resumed from it exactly"), std::string::npos) << problem;
        EXPECT_NE(problem.find("later --trading-day"), std::string::npos) << problem;
    }
    EXPECT_NE(problem.find("Move the file away"), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line: " << problem;
    EXPECT_EQ(front.GetReplayedCount(), 0u);
    EXPECT_EQ(ReadFile(path), before) << "the refused journal is left as it was";
    // Asked again, it is refused again.
    EXPECT_FALSE(front.Start());
    EXPECT_EQ(front.GetStartProblem(), problem);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, TradingFrontOldJournal,
    ::testing::Values(TOldJournalCase{"OldOfTheDay", kJournalDay, OldRecords, false, 0, "4 of 4", false},
                      TOldJournalCase{"OldOfTheDayCutShort", kJournalDay, OldRecordsCutShort, false, 0, "4 of 4",
                                      false},
                      TOldJournalCase{"OldThenNewOfTheDay", kJournalDay, OldThenNewRecords, false, 0, "1 of 3", false},
                      TOldJournalCase{"EmptyUserOfTheDay", kJournalDay, EmptyUserRecord, false, 0, "1 of 2", true},
                      TOldJournalCase{"OldOfTheDayBefore", "20240909", OldRecords, true, 0, "", false},
                      TOldJournalCase{"NewOfTheDay", kJournalDay, NewRecords, true, 2, "", false}),
    [](const ::testing::TestParamInfo<TOldJournalCase>& info) { return std::string(info.param.name); });

namespace {

// Returns that carry the numbers the front continues, of user u1.
TTestPackage NumberedOrder(const char* orderSysId, int32_t session, int32_t sequence)
{
    CZEBOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::snprintf(order.OrderSysID, sizeof(order.OrderSysID), "%s", orderSysId);
    std::strcpy(order.InstrumentID, "10007001");
    order.OrderStatus = '3';
    order.SessionID = session;
    order.SequenceNo = sequence;
    return Packed(TID_RtnOrder, g_CZEBOrderFieldDescribe, order);
}

TTestPackage NumberedTrade(const char* tradeId, int32_t sequence)
{
    CZEBTradeField trade;
    std::memset(&trade, 0, sizeof(trade));
    std::snprintf(trade.TradeID, sizeof(trade.TradeID), "%s", tradeId);
    std::strcpy(trade.InstrumentID, "10007001");
    trade.Direction = '0';
    trade.Price = 0.1510;
    trade.Volume = 1;
    trade.SequenceNo = sequence;
    return Packed(TID_RtnTrade, g_CZEBTradeFieldDescribe, trade);
}

TTestPackage NumberedQuote(const char* quoteSysId, int32_t session)
{
    CZEBQuoteField quote;
    std::memset(&quote, 0, sizeof(quote));
    std::snprintf(quote.QuoteSysID, sizeof(quote.QuoteSysID), "%s", quoteSysId);
    std::strcpy(quote.InstrumentID, "10007001");
    quote.SessionID = session;
    return Packed(TID_RtnQuote, g_CZEBQuoteFieldDescribe, quote);
}

struct TNumberCase
{
    const char* name;
    // The second return of the journal (after an ordinary order).
    TTestPackage (*record)();
    const char* number; // as the refusal names it
};

void PrintTo(const TNumberCase& c, std::ostream* os)
{
    *os << c.name;
}

class TradingFrontJournalNumbers : public ::testing::TestWithParam<TNumberCase>
{
};

TSimFrontOptions NumbersFrontOptions(const std::string& journal)
{
    TSimFrontOptions options;
    options.tradingDay = kJournalDay;
    options.users["u1"] = "secret-1";
    options.journal = journal;
    // The client logs in without authenticating first.
    options.strict = false;
    return options;
}

} // namespace

TEST_P(TradingFrontJournalNumbers, AtTheLimitOfTheirTypeAreRefused)
{
    const TNumberCase& c = GetParam();
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    WriteOldJournal(path, kJournalDay, JournalRecord(NumberedOrder("1", 1, 1), "u1") + JournalRecord(c.record(), "u1"));
    const std::string before = ReadFile(path);
    CSimTradingFront front(NumbersFrontOptions(path), nullptr);
    ASSERT_FALSE(front.Start());
    const std::string problem = front.GetStartProblem();
    EXPECT_NE(
        problem.find("the journal " + path + " holds " + c.number + " in return 2 of 2 of trading day 20240910: "),
        std::string::npos)
        << problem;
    EXPECT_NE(problem.find("Move the file away"), std::string::npos) << problem;
    EXPECT_EQ(front.GetReplayedCount(), 0u);
    EXPECT_EQ(ReadFile(path), before) << "the refused journal is left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TradingFrontJournalNumbers,
    ::testing::Values(
        TNumberCase{"OrderSessionId", [] { return NumberedOrder("2", INT_MAX, 2); }, "SessionID 2147483647"},
        TNumberCase{"QuoteSessionId", [] { return NumberedQuote("Q1", INT_MAX); }, "SessionID 2147483647"},
        TNumberCase{"OrderSequenceNo", [] { return NumberedOrder("2", 1, INT_MAX); }, "SequenceNo 2147483647"},
        TNumberCase{"TradeSequenceNo", [] { return NumberedTrade("1", INT_MAX); }, "SequenceNo 2147483647"},
        TNumberCase{"OrderSysId", [] { return NumberedOrder("2147483647", 1, 2); }, "OrderSysID 2147483647"},
        TNumberCase{"TradeIdBeyondAnyNumber", [] { return NumberedTrade("99999999999999999999", 2); },
                    "TradeID 99999999999999999999"},
        TNumberCase{"QuoteSysId", [] { return NumberedQuote("Q2147483647", 1); }, "QuoteSysID Q2147483647"}),
    [](const ::testing::TestParamInfo<TNumberCase>& info) { return std::string(info.param.name); });

namespace {

// A step of a client against a front resumed near the limits: a login of a
// new client, an order that rests (below the ask), one that fills (at the
// ask) or a quote, of the first client; what it is answered with, and the
// numbers it is given when taken (0 or null: not looked at).
struct TLimitStep
{
    enum EKind
    {
        LOGIN,
        REST,
        FILL,
        QUOTE
    } kind;
    int error;
    int32_t sessionId;
    const char* orderSysId;
    int32_t sequenceNo;
};

struct TLimitCase
{
    const char* name;
    // The journal's returns, with the numbers near their limits.
    std::string (*records)();
    std::vector<TLimitStep> steps;
    // Returns the restarted front reads back: the journal's and those of
    // the steps taken, none of those refused.
    size_t replayed;
};

void PrintTo(const TLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class TradingFrontNumbersNearTheLimit : public ::testing::TestWithParam<TLimitCase>
{
};

// Answers of a kind the client holds, with or without an error.
size_t Answers(const CSimFrontClient& client, const char* name)
{
    return client.Calls(name).size();
}

const int kUsedUp = simfront::kNumbersUsedUp.id;

} // namespace

// The front goes on from the journal's highest numbers up to the last one
// below the limit of each type; a login, order or quote that would need a
// number at or past it is refused (the answer alone says so), nothing of
// it is journaled, and the journal opens again at the next start.
TEST_P(TradingFrontNumbersNearTheLimit, AreGivenUpToTheLimitThenTheRequestIsRefused)
{
    const TLimitCase& c = GetParam();
    CTempDir dir;
    const std::string path = dir.File("returns.journal");
    WriteOldJournal(path, kJournalDay, c.records());
    std::unique_ptr<CSimTradingFront> front(new CSimTradingFront(NumbersFrontOptions(path), nullptr));
    ASSERT_TRUE(front->Start()) << front->GetStartProblem();
    std::vector<std::unique_ptr<CTempDir>> clientDirs;
    std::vector<std::unique_ptr<CSimFrontClient>> clients;
    int requestId = 10;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const TLimitStep& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const std::string journalBefore = ReadFile(path);
        if (step.kind == TLimitStep::LOGIN) {
            clientDirs.emplace_back(new CTempDir());
            clients.emplace_back(new CSimFrontClient(clientDirs.back()->Prefix(), front->GetAddress(), 2, "u1"));
            ASSERT_TRUE(clients.back()->LogIn(1));
            const TRecordedUserCall login = clients.back()->Calls("OnRspUserLogin").back();
            EXPECT_EQ(login.RspInfo.ErrorID, step.error);
            if (step.error == kUsedUp) {
                EXPECT_STREQ(login.RspInfo.ErrorMsg, simfront::kNumbersUsedUp.message);
            }
            if (step.sessionId != 0) {
                EXPECT_EQ(login.FieldAs<CZEBRspUserLoginField>().SessionID, step.sessionId);
            }
        } else {
            ASSERT_FALSE(clients.empty());
            CSimFrontClient& client = *clients.front();
            const char* answerName = step.kind == TLimitStep::QUOTE ? "OnRspInputQuote" : "OnRspInputOrder";
            const size_t answers = Answers(client, answerName);
            const int orders = client.Count("OnRtnOrder");
            const int trades = client.Count("OnRtnTrade");
            const std::string ref = std::to_string(++requestId);
            if (step.kind == TLimitStep::QUOTE) {
                CZEBInputQuoteField quote;
                std::memset(&quote, 0, sizeof(quote));
                std::strcpy(quote.BrokerID, "9999");
                std::strcpy(quote.InvestorID, "u1");
                std::strcpy(quote.InstrumentID, "10007001");
                std::snprintf(quote.QuoteRef, sizeof(quote.QuoteRef), "%s", ref.c_str());
                quote.BidPrice = 0.1490;
                quote.AskPrice = 0.1520;
                quote.BidVolume = 1;
                quote.AskVolume = 1;
                ASSERT_EQ(client.Api()->ReqInputQuote(&quote, requestId), 0);
            } else {
                ASSERT_TRUE(client.Buy(ref, requestId, step.kind == TLimitStep::FILL ? 0.1510 : 0.1400));
            }
            ASSERT_TRUE(kqtest::WaitUntil([&] { return Answers(client, answerName) > answers; }))
                << "no answer to the request";
            const TRecordedUserCall answer = client.Calls(answerName).back();
            EXPECT_EQ(answer.RspInfo.ErrorID, step.error);
            if (step.error == 0 && step.kind != TLimitStep::QUOTE) {
                // The order's return, and the trade and the final return of a fill.
                const int returns = step.kind == TLimitStep::FILL ? 2 : 1;
                ASSERT_TRUE(client.WaitFor("OnRtnOrder", orders + returns));
                const CZEBOrderField order = client.Calls("OnRtnOrder")[size_t(orders)].FieldAs<CZEBOrderField>();
                if (step.orderSysId != nullptr) {
                    EXPECT_STREQ(order.OrderSysID, step.orderSysId);
                }
                if (step.sequenceNo != 0) {
                    EXPECT_EQ(order.SequenceNo, step.sequenceNo);
                }
                if (step.kind == TLimitStep::FILL) {
                    ASSERT_TRUE(client.WaitFor("OnRtnTrade", trades + 1));
                }
            }
        }
        if (step.error != 0) {
            EXPECT_EQ(ReadFile(path), journalBefore) << "a refused request left something in the journal";
        }
    }
    // Whatever the refused requests were answered with reached the clients,
    // and the accepted ones' returns are in the journal.
    clients.clear();
    front.reset();

    CSimTradingFront again(NumbersFrontOptions(path), nullptr);
    ASSERT_TRUE(again.Start()) << again.GetStartProblem();
    EXPECT_EQ(again.GetReplayedCount(), c.replayed);
}

INSTANTIATE_TEST_SUITE_P(Cases, TradingFrontNumbersNearTheLimit,
                         ::testing::Values(
                             // A session below the limit; the next login would need the limit.
                             TLimitCase{"SessionId",
                                        [] { return JournalRecord(NumberedOrder("1", INT_MAX - 2, 1), "u1"); },
                                        {{TLimitStep::LOGIN, 0, INT_MAX - 1, nullptr, 0},
                                         {TLimitStep::REST, 0, 0, "2", 2},
                                         {TLimitStep::LOGIN, kUsedUp, 0, nullptr, 0},
                                         {TLimitStep::LOGIN, kUsedUp, 0, nullptr, 0}},
                                        2},
                             TLimitCase{"OrderSysId",
                                        [] { return JournalRecord(NumberedOrder("2147483645", 1, 1), "u1"); },
                                        {{TLimitStep::LOGIN, 0, 0, nullptr, 0},
                                         {TLimitStep::REST, 0, 0, "2147483646", 2},
                                         {TLimitStep::REST, kUsedUp, 0, nullptr, 0},
                                         {TLimitStep::FILL, kUsedUp, 0, nullptr, 0}},
                                        2},
                             // A fill takes two sequence numbers, a resting order one.
                             TLimitCase{"SequenceNo",
                                        [] { return JournalRecord(NumberedOrder("1", 1, INT_MAX - 2), "u1"); },
                                        {{TLimitStep::LOGIN, 0, 0, nullptr, 0},
                                         {TLimitStep::FILL, kUsedUp, 0, nullptr, 0},
                                         {TLimitStep::REST, 0, 0, "2", INT_MAX - 1},
                                         {TLimitStep::REST, kUsedUp, 0, nullptr, 0}},
                                        2},
                             TLimitCase{"TradeId",
                                        [] {
                                            return JournalRecord(NumberedOrder("1", 1, 1), "u1") +
                                                   JournalRecord(NumberedTrade("2147483646", 2), "u1");
                                        },
                                        {{TLimitStep::LOGIN, 0, 0, nullptr, 0},
                                         {TLimitStep::FILL, kUsedUp, 0, nullptr, 0},
                                         {TLimitStep::REST, 0, 0, "2", 3}},
                                        3},
                             TLimitCase{"AFillUpToTheLimit",
                                        [] {
                                            return JournalRecord(NumberedOrder("1", 1, INT_MAX - 3), "u1") +
                                                   JournalRecord(NumberedTrade("2147483645", 1), "u1");
                                        },
                                        {{TLimitStep::LOGIN, 0, 0, nullptr, 0},
                                         {TLimitStep::FILL, 0, 0, "2", INT_MAX - 2},
                                         {TLimitStep::FILL, kUsedUp, 0, nullptr, 0},
                                         {TLimitStep::REST, kUsedUp, 0, nullptr, 0}},
                                        5},
                             TLimitCase{"QuoteSysId",
                                        [] {
                                            return JournalRecord(NumberedOrder("1", 1, 1), "u1") +
                                                   JournalRecord(NumberedQuote("Q2147483645", 1), "u1");
                                        },
                                        {{TLimitStep::LOGIN, 0, 0, nullptr, 0},
                                         {TLimitStep::QUOTE, 0, 0, nullptr, 0},
                                         {TLimitStep::QUOTE, kUsedUp, 0, nullptr, 0}},
                                        3}),
                         [](const ::testing::TestParamInfo<TLimitCase>& info) { return std::string(info.param.name); });
