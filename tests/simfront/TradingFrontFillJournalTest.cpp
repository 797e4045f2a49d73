// The simulated trading front and an order that fills at once (a buy at the
// ask): its acceptance, its trade and its final return are one step for the
// journal. A stop anywhere inside their write (the journal the front wrote
// cut at each record boundary and inside each record) leaves a journal that
// the front started again reads back with all three or none: the order
// never rests after a restart, and a client resumed from the journal gets
// the whole fill or nothing of it. A journal whose acceptance was written
// alone before its trade and final return (as the front wrote a fill
// before) is read back whole, to the same returns in the same order.

#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "support/Wait.h"

#include "tools/simfront/CSimJournal.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/CTestFrontCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kDay[] = "20240910";
// The journal's header: its tag and the trading day.
const size_t kHeaderBytes = 16;

TSimFrontOptions Options(const std::string& journal)
{
    TSimFrontOptions options;
    options.tradingDay = kDay;
    options.users["u1"] = "secret-1";
    options.journal = journal;
    // The clients log in without authenticating first.
    options.strict = false;
    return options;
}

// Where each record of a journal ends.
std::vector<size_t> RecordEnds(const std::string& bytes)
{
    std::vector<size_t> ends;
    for (size_t pos = kHeaderBytes; pos + 4 <= bytes.size();) {
        pos += 4 + CTestFrontCodec::GetU32(bytes.data() + pos);
        ends.push_back(pos);
    }
    return ends;
}

// What a front started on a journal shows: the returns it read back, those
// a new client following u1's private topic from its first return gets,
// and the orders its query answers ("OrderSysID OrderStatus").
struct TReadBack
{
    size_t replayed = 0;
    std::vector<std::string> returns;
    std::vector<std::string> orders;
    // The journal once the front has opened it.
    std::string journal;
};

void ReadBack(const std::string& journal, TReadBack* seen)
{
    CSimTradingFront front(Options(journal), nullptr);
    ASSERT_TRUE(front.Start()) << front.GetStartProblem();
    seen->replayed = front.GetReplayedCount();
    seen->journal = ReadFile(journal);
    CTempDir flow;
    CSimFrontClient client(flow.Prefix(), front.GetAddress(), 0, "u1");
    ASSERT_TRUE(client.LogIn(1));
    // The query's answer comes after every return the front published
    // before it (a connection's topics go out in topic order, the query
    // topic last): the client has all it will get of the journal.
    CZEBQryOrderField query;
    std::memset(&query, 0, sizeof(query));
    ASSERT_EQ(client.Api()->ReqQryOrder(&query, 7), 0);
    ASSERT_TRUE(client.WaitUntilLast("OnRspQryOrder"));
    seen->returns = client.ReturnKeys();
    for (const TRecordedUserCall& call : client.Calls("OnRspQryOrder"))
        if (call.bHasField) {
            const CZEBOrderField order = call.FieldAs<CZEBOrderField>();
            seen->orders.push_back(std::string(order.OrderSysID) + " " + order.OrderStatus);
        }
}

// A front on a new journal: u1 places a buy below the ask (it rests), then
// a buy at the ask (it fills at once). The journal it leaves, and the
// returns its client got.
void WriteJournal(const std::string& journal, std::vector<std::string>* returns)
{
    CSimTradingFront front(Options(journal), nullptr);
    ASSERT_TRUE(front.Start()) << front.GetStartProblem();
    CTempDir flow;
    CSimFrontClient client(flow.Prefix(), front.GetAddress(), 0, "u1");
    ASSERT_TRUE(client.LogIn(1));
    ASSERT_TRUE(client.Buy("1", 11, 0.1400));
    ASSERT_TRUE(client.WaitForReturns(1));
    ASSERT_TRUE(client.BuyAtTheAsk("2", 12));
    ASSERT_TRUE(client.WaitForReturns(4));
    *returns = client.ReturnKeys();
}

} // namespace

TEST(TradingFrontFillJournal, AStopInsideAFillsWriteLeavesAllOfItOrNone)
{
    CTempDir dir;
    const std::string written = dir.File("written.journal");
    std::vector<std::string> sent;
    WriteJournal(written, &sent);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> resting = {"20240910 order 1 3"};
    const std::vector<std::string> all = {"20240910 order 1 3", "20240910 order 2 3", "20240910 trade 1",
                                          "20240910 order 2 0"};
    ASSERT_EQ(sent, all);
    const std::string whole = ReadFile(written);
    // The resting order, then the fill's three records.
    const std::vector<size_t> ends = RecordEnds(whole);
    ASSERT_EQ(ends.size(), 4u);
    ASSERT_EQ(ends.back(), whole.size());

    // Each record of the fill cut at its start, one byte in, in its middle
    // and one byte short of its end; and the journal whole.
    std::vector<size_t> cuts;
    for (size_t record = 1; record < ends.size(); ++record) {
        const size_t start = ends[record - 1];
        const size_t end = ends[record];
        for (size_t cut : {start, start + 1, (start + end) / 2, end - 1})
            cuts.push_back(cut);
    }
    cuts.push_back(whole.size());
    for (size_t cut : cuts) {
        const bool kept = cut == whole.size();
        SCOPED_TRACE("journal cut at byte " + std::to_string(cut) + " of " + std::to_string(whole.size()) +
                     " (the fill's records begin at " + std::to_string(ends[0]) + " and end at " +
                     std::to_string(ends[1]) + ", " + std::to_string(ends[2]) + ", " + std::to_string(ends[3]) + ")");
        const std::string journal = dir.File("cut-" + std::to_string(cut) + ".journal");
        WriteFile(journal, whole.substr(0, cut));
        TReadBack seen;
        ReadBack(journal, &seen);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(seen.replayed, kept ? all.size() : resting.size());
        EXPECT_EQ(seen.returns, kept ? all : resting) << "a client resumed from the journal got part of the fill";
        const std::vector<std::string> orders = {"1 3", "2 0"};
        EXPECT_EQ(seen.orders, kept ? orders : std::vector<std::string>{"1 3"}) << "the order that fills at once rests";
        const size_t keptBytes = kept ? whole.size() : ends[0];
        EXPECT_EQ(seen.journal.size(), keptBytes) << "what the stop left of the fill is not cut off";
        EXPECT_TRUE(seen.journal == whole.substr(0, keptBytes)) << "what the stop left of the fill is not cut off";
    }
}

// A fill as earlier versions of the front journaled it: the acceptance in a
// write of its own, then its trade and final return together.
TEST(TradingFrontFillJournal, AFillWrittenInTwoStepsIsReadBackWhole)
{
    CTempDir dir;
    const std::string written = dir.File("written.journal");
    std::vector<std::string> sent;
    WriteJournal(written, &sent);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<TSimJournalEntry> entries;
    {
        CSimJournal journal;
        ASSERT_TRUE(journal.Open(written, kDay, &entries)) << journal.GetProblem();
    }
    ASSERT_EQ(entries.size(), 4u);
    const std::string twoSteps = dir.File("two-steps.journal");
    {
        CSimJournal journal;
        std::vector<TSimJournalEntry> none;
        ASSERT_TRUE(journal.Open(twoSteps, kDay, &none));
        ASSERT_TRUE(journal.Append(entries[0].package, "u1"));
        ASSERT_TRUE(journal.Append(entries[1].package, "u1"));
        ASSERT_TRUE(journal.Append({entries[2].package, entries[3].package}, "u1"));
    }
    const std::string before = ReadFile(twoSteps);
    ASSERT_TRUE(before != ReadFile(written)) << "the front no longer writes a fill in one step";
    TReadBack seen;
    ReadBack(twoSteps, &seen);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(seen.replayed, 4u);
    EXPECT_EQ(seen.returns, sent);
    EXPECT_EQ(seen.orders, (std::vector<std::string>{"1 3", "2 0"}));
    EXPECT_TRUE(seen.journal == before) << "the journal read back was changed";
}
