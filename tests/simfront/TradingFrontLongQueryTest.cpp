// Queries of a trading day of many orders, read back from the journal (the
// test writes it as the front does): the simulated trading front answers
// each whole, every row once and in order, to a client that reads, even one
// that pauses a few seconds mid-answer, and makes the rows as the client
// takes them, so that no cap on what it holds for a client is met; other
// clients' answers and returns flow meanwhile. A client that stops reading
// is cut off, with a line that says so; one that leaves mid-answer takes
// the rest of its answer with it. Answers after a query on the same
// session come after its last row.

#include "simfront/CRawFrontClient.h"
#include "simfront/CSessionCountingSpi.h"
#include "simfront/CSimFrontClient.h"
#include "support/CSlowRelay.h"
#include "support/CTempDir.h"
#include "support/DayOfOrdersJournal.h"
#include "support/StreamText.h"
#include "support/UnnamedTempFile.h"
#include "support/Wait.h"

#include "event/CSelectReactor.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/simfront/CSimJournal.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/simfront/SimFrontCodes.h"
#include "tools/simfront/SimFrontErrors.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/UserMessageTids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const char kQueryDay[] = "20240910";

// The orders of the day: a sanitizer build takes many times as long a
// row, and queries fewer (still more than the front may hold for a
// client).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kDayOrders = 25000;
#else
const int kDayOrders = 100000;
#endif
// A smaller day for bare connections that keep what they read: still
// more than twice what the sockets' buffers hold (4 MiB at most to send).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kSmallDayOrders = 12000;
#else
const int kSmallDayOrders = 20000;
#endif
// How long a slow client reads its answer: a minute, in a sanitizer build
// a third of it (the front's old rule cut a slow reader off within 10 s).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kSlowReadSeconds = 20;
#else
const int kSlowReadSeconds = 60;
#endif

// The journal of a trading day in which user u0 placed `count` resting
// orders and, with tradeEvery, traded one of each tradeEvery orders, as the
// front writes it (kqtest::WriteDayOfOrders).
void WriteDayOfOrders(const std::string& path, int count, int tradeEvery = 0)
{
    std::string problem;
    ASSERT_TRUE(kqtest::WriteDayOfOrders(path, kQueryDay, "u0", count, tradeEvery, &problem)) << problem;
}

// The front of a day of `orders` orders, restarted from its journal (its
// log to a temporary file).
class CDayFront
{
public:
    // history: the orders kept at least (TSimFrontOptions::history).
    explicit CDayFront(int orders, bool strict = true, int tradeEvery = 0, uint32_t history = 0,
                       int unreadCutOffMs = TTestFrontOptions::kUnreadCutOffMs)
    {
        WriteDayOfOrders(m_dir.File("returns.journal"), orders, tradeEvery);
        m_log = kqtest::UnnamedTempFile();
        TSimFrontOptions options;
        options.tradingDay = kQueryDay;
        options.journal = m_dir.File("returns.journal");
        options.strict = strict;
        options.history = history;
        options.unreadCutOffMs = unreadCutOffMs;
        for (const char* user : {"u0", "u1", "u2", "u3"})
            options.users[user] = std::string("pass-") + user;
        m_front.reset(new CSimTradingFront(options, m_log));
        m_started = m_log != nullptr && m_front->Start() &&
                    m_front->GetReplayedCount() == size_t(orders + (tradeEvery > 0 ? orders / tradeEvery : 0));
    }
    ~CDayFront()
    {
        m_front.reset();
        if (m_log != nullptr)
            std::fclose(m_log);
    }
    CDayFront(const CDayFront&) = delete;
    CDayFront& operator=(const CDayFront&) = delete;

    bool Started() const { return m_started; }
    std::string Journal() const { return m_dir.File("returns.journal"); }
    CSimTradingFront* Front() { return m_front.get(); }
    CTestFront* TestFront() { return m_front->GetTradingFront()->GetFront(); }
    // Stops the front and its log: every line is in the text then.
    std::string StopAndReadLog()
    {
        m_front->Stop();
        return kqtest::StreamText(m_log);
    }

private:
    CTempDir m_dir;
    FILE* m_log = nullptr;
    std::unique_ptr<CSimTradingFront> m_front;
    bool m_started = false;
};

// What a client of the queries is told: the rows of its order query
// (checked to come in the order of their OrderSysID, 1 first), its last
// answer, lost sessions and its orders' answers and returns. At row
// pauseAt (0: none) its callback holds the API's thread, so that the
// client reads nothing, until the test lets it go.
class CQuerySpi : public CSessionCountingSpi
{
public:
    void OnRspQryOrder(CZEBOrderField* order, CZEBRspInfoField* info, int, bool last) override
    {
        if (!Ok(info))
            ++m_errors;
        if (order != nullptr) {
            const int id = std::atoi(order->OrderSysID);
            if (id != m_rows.load() + 1)
                ++m_outOfOrder;
            ++m_rows;
            std::lock_guard<std::mutex> guard(m_idsMutex);
            m_ids.push_back(id);
            m_statuses.push_back(order->OrderStatus);
        }
        if (m_pauseAt > 0 && m_rows.load() == m_pauseAt)
            m_pause.Hold();
        // A row that takes its time (a database write, a screen).
        if (m_rowMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_rowMs));
        if (last)
            ++m_lasts;
    }
    void OnRspInputOrder(CZEBInputOrderField*, CZEBRspInfoField* info, int, bool) override
    {
        ++(Ok(info) ? m_orderAnswers : m_errors);
    }
    void OnRtnOrder(CZEBOrderField*) override { ++m_orderReturns; }
    std::vector<int> RowIds() const
    {
        std::lock_guard<std::mutex> guard(m_idsMutex);
        return m_ids;
    }
    // The OrderStatus of each row, in the order of RowIds.
    std::string RowStatuses() const
    {
        std::lock_guard<std::mutex> guard(m_idsMutex);
        return m_statuses;
    }

    int m_pauseAt = 0;
    kqtest::HeldStep m_pause;
    int m_rowMs = 0;
    std::atomic<int> m_rows{0};
    std::atomic<int> m_outOfOrder{0};
    std::atomic<int> m_lasts{0};
    std::atomic<int> m_errors{0};
    std::atomic<int> m_orderAnswers{0};
    std::atomic<int> m_orderReturns{0};

private:
    mutable std::mutex m_idsMutex;
    std::vector<int> m_ids;
    std::string m_statuses;
};

// A user API object logged in on the front as one user (password
// "pass-" and the user), with new returns of the user's private topic
// only.
class CQueryClient
{
public:
    // rowMs: how long its callback takes a row.
    CQueryClient(const std::string& address, const std::string& user, int pauseAt = 0, int rowMs = 0)
        : m_user(user)
    {
        m_spi.m_pauseAt = pauseAt;
        m_spi.m_rowMs = rowMs;
        m_api = CSimFrontClient::StartApi(m_dir.Prefix(), address, &m_spi, 2);
        m_ok = LogIn();
    }
    ~CQueryClient()
    {
        // A callback held at its pause lets the API's thread go first.
        m_spi.m_pause.letGo.Open();
        m_api->Release();
    }
    CQueryClient(const CQueryClient&) = delete;
    CQueryClient& operator=(const CQueryClient&) = delete;

    bool LoggedIn() const { return m_ok; }
    // Sends the query of every order (again while the library's throttle
    // holds it back); true when it is sent.
    bool QueryOrders(int requestId)
    {
        CZEBQryOrderField query;
        std::memset(&query, 0, sizeof(query));
        return CSimFrontClient::SendQuery([&] { return m_api->ReqQryOrder(&query, requestId); });
    }
    // A buy of 10007001 below the ask: it rests.
    bool PlaceRestingOrder(int requestId)
    {
        return CSimFrontClient::SendBuy(m_api, m_user, "1", requestId, 0.1400) == 0;
    }
    // The OrderSysIDs of the rows of its order query, as they came.
    std::vector<int> RowIds() const { return m_spi.RowIds(); }
    // Waits for the query's last answer, or a lost session.
    bool WaitForAnswerOrLoss()
    {
        return kqtest::WaitUntil([&] { return m_spi.m_lasts.load() > 0 || m_spi.m_lost.load() > 0; }, 120000);
    }
    // Waits until the callback is held at its pause, or the session is lost.
    bool WaitForPauseOrLoss()
    {
        return kqtest::WaitUntil([&] { return m_spi.m_pause.reached.IsOpen() || m_spi.m_lost.load() > 0; }) &&
               m_spi.m_pause.reached.IsOpen();
    }
    CQuerySpi& Spi() { return m_spi; }

private:
    bool LogIn()
    {
        if (!kqtest::WaitUntil([&] { return m_spi.m_connected.load() > 0; }))
            return false;
        if (CSimFrontClient::SendAuthenticate(m_api, m_user, 1) != 0 ||
            !kqtest::WaitUntil([&] { return m_spi.m_authenticated.load() != 0; }) || m_spi.m_authenticated.load() != 1)
            return false;
        return CSimFrontClient::SendLogin(m_api, m_user, "pass-" + m_user, 2) == 0 &&
               kqtest::WaitUntil([&] { return m_spi.m_loggedIn.load() != 0; }) && m_spi.m_loggedIn.load() == 1;
    }

    std::string m_user;
    CTempDir m_dir;
    CQuerySpi m_spi;
    CQuarnWevoUserApiImpl* m_api = nullptr;
    bool m_ok = false;
};

// Whether the client got every row of the day once, in order, with one
// last answer and its session all along.
void ExpectWhole(CQueryClient& client)
{
    EXPECT_EQ(client.Spi().m_rows.load(), kDayOrders);
    EXPECT_EQ(client.Spi().m_outOfOrder.load(), 0);
    EXPECT_EQ(client.Spi().m_lasts.load(), 1);
    EXPECT_EQ(client.Spi().m_errors.load(), 0);
    EXPECT_EQ(client.Spi().m_lost.load(), 0);
}

// A query a bare connection sends on the query topic.
template <class T>
TTestPackage RawQuery(uint32_t tid, const CFieldDescribe& describe, int32_t requestId)
{
    T query;
    std::memset(&query, 0, sizeof(query));
    TTestPackage p;
    p.tid = tid;
    p.series = 4;
    p.requestId = requestId;
    p.Add(describe.GetFieldID(), testfront::Pack(describe, query));
    return p;
}

TTestPackage RawOrderQuery(int32_t requestId)
{
    return RawQuery<CZEBQryOrderField>(TID_ReqQryOrder, g_CZEBQryOrderFieldDescribe, requestId);
}

// The packages of the query topic a bare connection read.
std::vector<TTestPackage> QueryAnswers(const CRawFrontClient& client)
{
    std::vector<TTestPackage> answers;
    for (const TTestPackage& p : client.Packages())
        if (p.series == 4)
            answers.push_back(p);
    return answers;
}

// The front's log line of an order query's answer made whole.
std::string OrderAnswerLine(int connection, int32_t requestId, int rows)
{
    char line[96];
    std::snprintf(line, sizeof(line), "send conn=%d TID=0x%X req=%d rows=%d ", connection, TID_RspQryOrder, requestId,
                  rows);
    return line;
}

bool IsLastOrderAnswer(const TTestPackage& p, int32_t requestId)
{
    return p.series == 4 && p.tid == TID_RspQryOrder && p.requestId == requestId && p.chain == 'L';
}

struct TReaderCase
{
    const char* name;
    // How long the client reads nothing mid-answer (0: it reads at full
    // speed); under the front's 10 s for a client that leaves its answers
    // unread.
    int pauseMs;
};

void PrintTo(const TReaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class TradingFrontLongQuery : public ::testing::TestWithParam<TReaderCase>
{
};

} // namespace

// The front restarted on a day of many orders, a client that reads (at
// full speed, or pausing mid-answer) queries them all: it gets every row
// once, in order, and keeps its session.
TEST_P(TradingFrontLongQuery, IsAnsweredWholeToAClientThatReads)
{
    const TReaderCase& c = GetParam();
    CDayFront day(kDayOrders);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CQueryClient client(day.Front()->GetAddress(), "u1", c.pauseMs > 0 ? kDayOrders / 2 : 0);
    ASSERT_TRUE(client.LoggedIn());
    ASSERT_TRUE(client.QueryOrders(10));
    if (c.pauseMs > 0) {
        ASSERT_TRUE(client.WaitForPauseOrLoss());
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        client.Spi().m_pause.letGo.Open();
    }
    ASSERT_TRUE(client.WaitForAnswerOrLoss());
    ExpectWhole(client);
    EXPECT_EQ(day.TestFront()->GetAcceptCount(), 1);
    const int connection = day.Front()->GetTradingFront()->GetLogins().back().connection;
    const std::string log = day.StopAndReadLog();
    EXPECT_NE(log.find(OrderAnswerLine(connection, 10, kDayOrders)), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("cut off"), std::string::npos) << log.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Readers, TradingFrontLongQuery,
                         ::testing::Values(TReaderCase{"AtFullSpeed", 0}, TReaderCase{"PausingFiveSeconds", 5000}),
                         [](const ::testing::TestParamInfo<TReaderCase>& info) {
                             return std::string(info.param.name);
                         });

// Two clients query the day at once, both held mid-answer, while a third
// trades: the trader's order is answered and returned while both queries
// are in flight, and each query is then answered whole, the day as it was
// when it was asked (without the trader's order).
TEST(TradingFrontLongQueries, TwoAtOnceLeaveATraderServed)
{
    CDayFront day(kDayOrders);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CQueryClient first(day.Front()->GetAddress(), "u1", kDayOrders / 4);
    CQueryClient second(day.Front()->GetAddress(), "u2", kDayOrders / 3);
    CQueryClient trader(day.Front()->GetAddress(), "u3");
    ASSERT_TRUE(first.LoggedIn());
    ASSERT_TRUE(second.LoggedIn());
    ASSERT_TRUE(trader.LoggedIn());
    ASSERT_TRUE(first.QueryOrders(10));
    ASSERT_TRUE(second.QueryOrders(10));
    ASSERT_TRUE(first.WaitForPauseOrLoss());
    ASSERT_TRUE(second.WaitForPauseOrLoss());

    ASSERT_TRUE(trader.PlaceRestingOrder(20));
    EXPECT_TRUE(kqtest::WaitUntil(
        [&] { return trader.Spi().m_orderAnswers.load() == 1 && trader.Spi().m_orderReturns.load() == 1; }));
    EXPECT_EQ(first.Spi().m_lasts.load(), 0);
    EXPECT_EQ(second.Spi().m_lasts.load(), 0);

    first.Spi().m_pause.letGo.Open();
    second.Spi().m_pause.letGo.Open();
    ASSERT_TRUE(first.WaitForAnswerOrLoss());
    ASSERT_TRUE(second.WaitForAnswerOrLoss());
    ExpectWhole(first);
    ExpectWhole(second);
    EXPECT_EQ(trader.Spi().m_errors.load(), 0);
    EXPECT_EQ(trader.Spi().m_lost.load(), 0);
}

// A client that stops reading mid-answer is cut off once its socket has
// taken nothing for 10 s, with a line that says so; the front held only
// what it had made of the answer, so the cap was never met.
TEST(TradingFrontLongQueries, AClientThatStopsReadingIsCutOffWithItsLine)
{
    CDayFront day(kDayOrders, true, 0, 0, 10000);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    int connection = 0;
    {
        CQueryClient client(day.Front()->GetAddress(), "u1", 1);
        ASSERT_TRUE(client.LoggedIn());
        connection = day.Front()->GetTradingFront()->GetLogins().back().connection;
        ASSERT_TRUE(client.QueryOrders(10));
        ASSERT_TRUE(client.WaitForPauseOrLoss());
        // The front's 10 s, and more.
        EXPECT_TRUE(kqtest::WaitUntil([&] { return !day.TestFront()->IsConnected(connection); }, 60000));
        client.Spi().m_pause.letGo.Open();
        EXPECT_TRUE(kqtest::WaitUntil([&] { return client.Spi().m_lost.load() > 0; }));
        EXPECT_LT(client.Spi().m_rows.load(), kDayOrders);
    }
    const std::string log = day.StopAndReadLog();
    EXPECT_NE(log.find("cut off conn=" + std::to_string(connection) + ": it has taken none of its answers for 10 s ("),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_EQ(log.find("more than the cap"), std::string::npos) << log.substr(0, 2000);
}

// Clients behind links that pass their answers at 1 and at 4 KB/s read
// for a minute: each keeps its session and gets rows all along, and the
// front cuts none off, though the client's system acknowledges nothing for
// many seconds at a time (it makes room in steps of tens of KB).
TEST(TradingFrontLongQueries, ReadersOfOneToFourKBASecondAreNeverCutOff)
{
    CDayFront day(kDayOrders);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    const uint64_t paces[] = {1024, 4096};
    std::vector<std::unique_ptr<kqtest::CSlowRelay>> relays;
    std::vector<std::unique_ptr<CQueryClient>> clients;
    for (uint64_t pace : paces) {
        relays.emplace_back(new kqtest::CSlowRelay(day.TestFront()->GetPort(), pace));
        ASSERT_TRUE(relays.back()->Start());
        clients.emplace_back(new CQueryClient(relays.back()->Address(), "u" + std::to_string(clients.size() + 1)));
        ASSERT_TRUE(clients.back()->LoggedIn());
        ASSERT_TRUE(clients.back()->QueryOrders(10));
    }
    // Half the time, then all of it, at each pace (the relays keep theirs
    // on a loaded machine; a cap far beyond it).
    const int capMs = 4 * kSlowReadSeconds * 1000;
    for (int half = 1; half <= 2; ++half) {
        std::vector<int> rowsBefore;
        for (auto& client : clients)
            rowsBefore.push_back(client->Spi().m_rows.load());
        for (size_t i = 0; i < relays.size(); ++i) {
            const uint64_t target = paces[i] * kSlowReadSeconds * half / 2;
            EXPECT_TRUE(kqtest::WaitUntil([&] { return relays[i]->PassedToClient() >= target; }, capMs))
                << paces[i] << " B/s: " << relays[i]->PassedToClient() << " bytes passed";
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            EXPECT_TRUE(kqtest::WaitUntil([&] { return clients[i]->Spi().m_rows.load() > rowsBefore[i]; }))
                << paces[i] << " B/s";
            EXPECT_EQ(clients[i]->Spi().m_lost.load(), 0) << paces[i] << " B/s";
            EXPECT_EQ(clients[i]->Spi().m_outOfOrder.load(), 0) << paces[i] << " B/s";
        }
    }
    EXPECT_EQ(day.TestFront()->GetOpenConnectionCount(), 2);
    for (auto& relay : relays)
        EXPECT_FALSE(relay->ServerClosed());
    clients.clear();
    const std::string log = day.StopAndReadLog();
    EXPECT_EQ(log.find("cut off"), std::string::npos) << log.substr(0, 2000);
}

// A client whose every row takes 20 ms (a database write, a screen) reads
// its answer for a minute without being cut off.
TEST(TradingFrontLongQueries, AClientWhoseRowsTakeTwentyMillisecondsIsNeverCutOff)
{
    CDayFront day(kDayOrders);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CQueryClient client(day.Front()->GetAddress(), "u1", 0, 20);
    ASSERT_TRUE(client.LoggedIn());
    ASSERT_TRUE(client.QueryOrders(10));
    const int rows = kSlowReadSeconds * 1000 / 20;
    EXPECT_TRUE(kqtest::WaitUntil([&] { return client.Spi().m_rows.load() >= rows || client.Spi().m_lost.load() > 0; },
                                  4 * kSlowReadSeconds * 1000));
    EXPECT_GE(client.Spi().m_rows.load(), rows);
    EXPECT_EQ(client.Spi().m_lost.load(), 0);
    EXPECT_EQ(client.Spi().m_outOfOrder.load(), 0);
    EXPECT_EQ(day.TestFront()->GetOpenConnectionCount(), 1);
    const std::string log = day.StopAndReadLog();
    EXPECT_EQ(log.find("cut off"), std::string::npos) << log.substr(0, 2000);
}

// A client whose link stops passing anything mid-answer is cut off once it
// has taken nothing for the front's time, with a line that tells what it
// took (what the relay read, and at most the relay's receive buffer more),
// over how long, and what waits.
TEST(TradingFrontLongQueries, TheLineOfAClientThatStopsReadingTellsWhatItTook)
{
    const int cutOffMs = 3000;
    CDayFront day(kDayOrders, true, 0, 0, cutOffMs);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    const int receiveBuffer = 32 * 1024;
    kqtest::CSlowRelay relay(day.TestFront()->GetPort(), uint64_t(1) << 30, receiveBuffer);
    ASSERT_TRUE(relay.Start());
    const auto start = std::chrono::steady_clock::now();
    CQueryClient client(relay.Address(), "u1");
    ASSERT_TRUE(client.LoggedIn());
    const int connection = day.Front()->GetTradingFront()->GetLogins().back().connection;
    ASSERT_TRUE(client.QueryOrders(10));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return relay.TakenFromServer() >= 1000000; }));
    relay.SetPace(0);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return !day.TestFront()->IsConnected(connection); }, 60000));
    const long long lifeSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    const std::string log = day.StopAndReadLog();
    const std::string head = "cut off conn=" + std::to_string(connection) + ": ";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
    const std::string line = log.substr(at + head.size(), log.find('\n', at) - at - head.size());
    unsigned long long atFront = 0;
    long long inSocket = -1;
    unsigned long long took = 0;
    long long seconds = -1;
    int quiet = -1;
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "it has taken none of its answers for %d s (%llu bytes wait at the front, %lld in its "
                          "socket); it took %llu bytes in %lld s since it connected",
                          &quiet, &atFront, &inSocket, &took, &seconds),
              5)
        << line;
    EXPECT_EQ(quiet, cutOffMs / 1000) << line;
    EXPECT_GT(atFront + static_cast<unsigned long long>(inSocket), 0u) << line;
    // What the relay read, and what its system took for it beyond that (a
    // buffer Linux doubles, its bookkeeping among it).
    EXPECT_GE(took, relay.TakenFromServer()) << line;
    EXPECT_LE(took, relay.TakenFromServer() + 2 * receiveBuffer) << line;
    EXPECT_GE(seconds, cutOffMs / 1000) << line;
    EXPECT_LE(seconds, lifeSeconds) << line;
}

// With a history, the orders the front forgets while a query is answered
// (a trader's order drops the oldest half of the day) are left out of the
// rest of the answer: the client gets the rows made before, then the rows
// still held, in order, up to the last order of the day as of the query.
TEST(TradingFrontLongQueries, WithAHistoryTheOrdersForgottenMidAnswerAreLeftOut)
{
    const uint32_t history = kDayOrders / 2;
    CDayFront day(kDayOrders, true, 0, history);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CQueryClient client(day.Front()->GetAddress(), "u1", 1);
    CQueryClient trader(day.Front()->GetAddress(), "u3");
    ASSERT_TRUE(client.LoggedIn());
    ASSERT_TRUE(trader.LoggedIn());
    ASSERT_TRUE(client.QueryOrders(10));
    ASSERT_TRUE(client.WaitForPauseOrLoss());
    // The book holds the whole day, twice the history: the order makes it
    // keep the newest history - 1 of them, and adds its own.
    ASSERT_TRUE(trader.PlaceRestingOrder(20));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return trader.Spi().m_orderAnswers.load() == 1; }));
    client.Spi().m_pause.letGo.Open();
    ASSERT_TRUE(client.WaitForAnswerOrLoss());
    EXPECT_EQ(client.Spi().m_lasts.load(), 1);
    EXPECT_EQ(client.Spi().m_lost.load(), 0);
    const std::vector<int> ids = client.RowIds();
    // 1 to k (made before the order), then the orders still held.
    const int firstKept = kDayOrders - int(history) + 2;
    size_t made = 0;
    while (made < ids.size() && ids[made] == int(made) + 1)
        ++made;
    ASSERT_GT(made, 0u);
    ASSERT_LT(made, size_t(firstKept - 1)) << "the whole answer was made before the order";
    std::vector<int> expected(ids.begin(), ids.begin() + std::ptrdiff_t(made));
    for (int id = firstKept; id <= kDayOrders; ++id)
        expected.push_back(id);
    EXPECT_TRUE(ids == expected) << ids.size() << " rows, " << made << " made before the order";
}

namespace {

// The process's file-size limit lowered for the object's life: a write past
// it fails (EFBIG, SIGXFSZ ignored meanwhile) instead of ending the
// process. Only files that already reach past the limit are touched by it.
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_set = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        if (m_set) {
            struct rlimit lowered = m_old;
            lowered.rlim_cur = bytes;
            m_set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        }
    }
    ~CFileSizeLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

    bool IsSet() const { return m_set; }

private:
    struct rlimit m_old;
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

} // namespace

// A cancel the journal cannot hold is refused (32) in its answer alone, and
// the order stays as the journal has it, queueing: a query under way (its
// client held at its first row, the rest of the answer not made yet) gets
// the order queueing in its later rows, as a restart would find it. A later
// request is refused in OnRspError.
TEST(TradingFrontLongQueries, ACancelTheJournalRefusesLeavesTheOrderQueueingForAQueryUnderWay)
{
    CDayFront day(kDayOrders);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CQueryClient reader(day.Front()->GetAddress(), "u1", 1);
    CTempDir flow;
    CSimFrontClient owner(flow.Prefix(), day.Front()->GetAddress(), 2, "u0");
    ASSERT_TRUE(reader.LoggedIn());
    ASSERT_TRUE(owner.Authenticate(1, 1));
    ASSERT_TRUE(owner.LogIn(1, "pass-u0"));
    ASSERT_EQ(owner.Calls("OnRspUserLogin")[0].RspInfo.ErrorID, 0);
    ASSERT_TRUE(reader.QueryOrders(10));
    ASSERT_TRUE(reader.WaitForPauseOrLoss());

    // The day's last order, cancelled while the journal takes no more.
    const std::string last = std::to_string(kDayOrders);
    struct stat journal;
    ASSERT_EQ(stat(day.Journal().c_str(), &journal), 0);
    {
        CFileSizeLimit full(static_cast<rlim_t>(journal.st_size));
        ASSERT_TRUE(full.IsSet());
        ASSERT_TRUE(owner.Cancel(last.c_str(), 20));
        ASSERT_TRUE(owner.WaitFor("OnRspInputOrderAction", 1));
    }
    ASSERT_EQ(owner.Count("OnRspInputOrderAction"), 1);
    EXPECT_EQ(owner.Calls("OnRspInputOrderAction")[0].RspInfo.ErrorID, simfront::kJournalFailed.id);
    EXPECT_NE(day.Front()->GetFailure(), "");
    EXPECT_EQ(owner.Count("OnRtnOrder"), 0) << "the cancelled order's return was sent";
    EXPECT_EQ(owner.Count("OnErrRtnOrderAction"), 0) << "the refusal came in an error return too";
    // A later request is refused in OnRspError, without an answer of its
    // kind.
    ASSERT_TRUE(owner.Buy("2", 21, 0.1400));
    ASSERT_TRUE(owner.WaitFor("OnRspError", 1));
    EXPECT_EQ(owner.Calls("OnRspError")[0].RspInfo.ErrorID, simfront::kJournalFailed.id);
    EXPECT_EQ(owner.Calls("OnRspError")[0].nRequestID, 21);
    EXPECT_EQ(owner.Count("OnRspInputOrder"), 0);

    reader.Spi().m_pause.letGo.Open();
    ASSERT_TRUE(reader.WaitForAnswerOrLoss());
    ExpectWhole(reader);
    const std::vector<int> ids = reader.RowIds();
    const std::string statuses = reader.Spi().RowStatuses();
    ASSERT_EQ(ids.size(), statuses.size());
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), kDayOrders);
    EXPECT_EQ(statuses.back(), simfront::kStatusQueueing) << "the order the journal holds queueing came cancelled";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), simfront::kStatusQueueing), std::ptrdiff_t(kDayOrders))
        << "rows of orders not queueing";
}

// A bare connection that leaves after the first package of a long answer:
// the rest is never made, and another connection's query of the same day,
// sent meanwhile, is answered whole and in order.
TEST(TradingFrontLongQueries, AClientThatLeavesMidAnswerTakesTheRestWithIt)
{
    CDayFront day(kSmallDayOrders, false);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CRawFrontClient reader(day.TestFront()->GetPort());
    {
        CRawFrontClient leaving(day.TestFront()->GetPort(), 4096);
        ASSERT_TRUE(leaving.Send(RawOrderQuery(1)));
        ASSERT_TRUE(leaving.WaitForPackage([](const TTestPackage& p) { return p.tid == TID_RspQryOrder; }));
        ASSERT_TRUE(reader.Send(RawOrderQuery(2)));
    }
    ASSERT_TRUE(reader.WaitForPackage([](const TTestPackage& p) { return IsLastOrderAnswer(p, 2); }));
    int rows = 0;
    int outOfOrder = 0;
    for (const TTestPackage& p : QueryAnswers(reader))
        for (const TTestField& f : p.fields)
            if (f.fid == g_CZEBOrderFieldDescribe.GetFieldID()) {
                CZEBOrderField order;
                g_CZEBOrderFieldDescribe.Unpack(&order, f.data.data(), static_cast<int>(f.data.size()));
                outOfOrder += std::atoi(order.OrderSysID) == rows + 1 ? 0 : 1;
                ++rows;
            }
    EXPECT_EQ(rows, kSmallDayOrders);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_TRUE(kqtest::WaitUntil([&] { return day.TestFront()->GetOpenConnectionCount() == 1; }));
    // Each query's connection (they connected in either order).
    int leavingConnection = 0;
    int readerConnection = 0;
    for (const TTestFrontRequest& request : day.TestFront()->GetRequests())
        (request.package.requestId == 1 ? leavingConnection : readerConnection) = request.connection;
    const std::string log = day.StopAndReadLog();
    EXPECT_NE(log.find(OrderAnswerLine(readerConnection, 2, kSmallDayOrders)), std::string::npos)
        << log.substr(0, 2000);
    // The answer of the connection that left was never made whole.
    EXPECT_EQ(log.find("send conn=" + std::to_string(leavingConnection) + " TID="), std::string::npos)
        << log.substr(0, 2000);
}

// A new client's handshake, authentication and login while many bare
// connections read long answers at full speed: each of its requests is
// answered behind at most about a turn's bound of the others' streams
// (counted as the front writes, from the request's turn to its answer),
// however many stream; the streams go on meanwhile.
TEST(TradingFrontLongQueries, ANewClientIsAnsweredAheadOfManyStreams)
{
    const int kStreamers = 32;
    const int kQueries = 4;
    CDayFront day(kSmallDayOrders, false);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CTestFront* front = day.TestFront();
    // On the front's thread: the streaming connections, the bytes written
    // to them, and the most of them written from a turn that read a
    // request of the new client to the next bytes written to it.
    struct TWaits
    {
        bool armed = false;
        std::set<int> streaming;
        size_t requests = 0;
        uint64_t streamed = 0;
        uint64_t since = 0;
        bool waiting = false;
        uint64_t worst = 0;
        int answers = 0;
    };
    auto waits = std::make_shared<TWaits>();
    front->SetWriteHook([waits](CTestFront* f, int connection, size_t bytes) {
        TWaits& w = *waits;
        // Before the new client comes, every connection streams.
        if (!w.armed) {
            w.streaming.insert(connection);
            return;
        }
        // Only the new client sends requests now: one more was read.
        if (f->GetRequestCount() != w.requests) {
            w.requests = f->GetRequestCount();
            w.since = w.streamed;
            w.waiting = true;
        }
        if (w.streaming.count(connection) != 0) {
            w.streamed += bytes;
        } else if (w.waiting) {
            w.worst = std::max(w.worst, w.streamed - w.since);
            w.waiting = false;
            ++w.answers;
        }
    });

    std::vector<std::unique_ptr<CRawFrontClient>> streamers;
    std::vector<CRawFrontClient*> reading;
    for (int i = 0; i < kStreamers; ++i) {
        streamers.emplace_back(new CRawFrontClient(front->GetPort()));
        reading.push_back(streamers.back().get());
        for (int q = 1; q <= kQueries; ++q)
            ASSERT_TRUE(streamers.back()->Send(RawOrderQuery(q)));
    }
    ASSERT_TRUE(front->WaitForRequests(size_t(kStreamers * kQueries), kqtest::kWaitCapMs));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load())
            CRawFrontClient::Discard(reading, 10);
    });
    // Every streaming connection has been written to.
    const bool flowing = front->WaitFor([&] { return waits->streaming.size() == size_t(kStreamers); },
                                        kqtest::kWaitCapMs);
    front->RunLocked([&] {
        waits->requests = front->GetRequestCount();
        waits->armed = true;
    });

    CTempDir dir;
    CSimFrontClient client(dir.Prefix(), day.Front()->GetAddress(), 2, "u1");
    const bool loggedIn = client.Authenticate(1, 1) && client.LogIn(1, "pass-u1");
    TWaits seen;
    front->RunLocked([&] {
        seen = *waits;
        waits->armed = false;
    });
    stop = true;
    reader.join();
    int open = 0;
    for (const auto& s : streamers)
        open += s->IsConnected() ? 1 : 0;
    ASSERT_TRUE(flowing);
    ASSERT_TRUE(loggedIn);
    EXPECT_EQ(seen.streaming.size(), size_t(kStreamers));
    EXPECT_EQ(open, kStreamers);
    // The handshake, the key's verification, the authentication, the login.
    EXPECT_GE(seen.answers, 4);
    EXPECT_GT(seen.streamed, 0u);
    // A turn's bound, what each streaming connection had queued from the
    // turn before (its share of that turn, a package over at most), and a
    // package over its share in this one.
    const uint64_t bound = 2 * CTestFront::kTurnStreamBytes + 2 * kStreamers * (testfront::kAnswerBytes + 1024);
    EXPECT_LE(seen.worst, bound) << seen.answers << " answers, " << seen.streamed << " bytes streamed meanwhile";
}

// The answers to a session's other requests do not wait for the last row of
// its long query: an order sent right after the query (answered on the
// dialog topic; refused here, the bare connection has no login) is
// answered before the query's last package reaches a client that reads
// nothing until both are sent.
TEST(TradingFrontLongQueries, AnOrdersAnswerComesBeforeTheLastRowOfAQueryOfTheSameSession)
{
    CDayFront day(kSmallDayOrders, false);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CRawFrontClient client(day.TestFront()->GetPort(), 4096);
    ASSERT_TRUE(client.Send(RawOrderQuery(1)));
    CZEBInputOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::strcpy(order.InstrumentID, "10007001");
    order.Direction = '0';
    order.LimitPrice = 0.1400;
    order.VolumeTotalOriginal = 1;
    TTestPackage request;
    request.tid = TID_ReqInputOrder;
    request.series = 1;
    request.requestId = 2;
    request.Add(g_CZEBInputOrderFieldDescribe.GetFieldID(), testfront::Pack(g_CZEBInputOrderFieldDescribe, order));
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(client.WaitForPackage([](const TTestPackage& p) { return IsLastOrderAnswer(p, 1); }));
    const std::vector<TTestPackage> packages = client.Packages();
    size_t orderAnswer = packages.size();
    size_t lastRow = packages.size();
    for (size_t i = 0; i < packages.size(); ++i) {
        if (packages[i].tid == TID_RspInputOrder && packages[i].requestId == 2 && orderAnswer == packages.size())
            orderAnswer = i;
        if (IsLastOrderAnswer(packages[i], 1))
            lastRow = i;
    }
    ASSERT_LT(orderAnswer, packages.size()) << "the order was not answered";
    EXPECT_EQ(packages[orderAnswer].series, 1);
    EXPECT_LT(orderAnswer, lastRow) << "the order's answer waited for the query's last row";
}

// Answers to the queries that follow a long one on the same session come
// after its last row, in the order asked, on one numbering; the orders and
// trades each whole and in order.
TEST(TradingFrontLongQueries, LaterAnswersComeAfterTheLastRow)
{
    const int tradeEvery = 3;
    CDayFront day(kSmallDayOrders, false, tradeEvery);
    ASSERT_TRUE(day.Started()) << day.Front()->GetStartProblem();
    CRawFrontClient client(day.TestFront()->GetPort());
    ASSERT_TRUE(client.Send(RawOrderQuery(1)));
    ASSERT_TRUE(client.Send(
        RawQuery<CZEBQryTradingAccountField>(TID_ReqQryTradingAccount, g_CZEBQryTradingAccountFieldDescribe, 2)));
    ASSERT_TRUE(client.Send(
        RawQuery<CZEBQryInvestorPositionField>(TID_ReqQryInvestorPosition, g_CZEBQryInvestorPositionFieldDescribe, 3)));
    ASSERT_TRUE(client.Send(RawQuery<CZEBQryTradeField>(TID_ReqQryTrade, g_CZEBQryTradeFieldDescribe, 4)));
    ASSERT_TRUE(client.Send(RawOrderQuery(5)));
    ASSERT_TRUE(client.WaitForPackage([](const TTestPackage& p) { return IsLastOrderAnswer(p, 5); }));

    // Each answer as it came: its request, TID and rows, and whether the
    // orders' and trades' numbers ran 1, 2, 3 and on.
    struct TAnswer
    {
        int32_t requestId;
        uint32_t tid;
        int rows;
        bool inOrder;
        bool operator==(const TAnswer& o) const
        {
            return requestId == o.requestId && tid == o.tid && rows == o.rows && inOrder == o.inOrder;
        }
    };
    std::vector<TAnswer> answers;
    const std::vector<TTestPackage> packages = QueryAnswers(client);
    for (size_t i = 0; i < packages.size(); ++i) {
        const TTestPackage& p = packages[i];
        EXPECT_EQ(p.seq, i + 1) << "package " << i;
        if (answers.empty() || answers.back().requestId != p.requestId)
            answers.push_back(TAnswer{p.requestId, p.tid, 0, true});
        // Only an answer's last package is marked last.
        const bool lastOfItsAnswer = i + 1 == packages.size() || packages[i + 1].requestId != p.requestId;
        EXPECT_EQ(p.chain, lastOfItsAnswer ? 'L' : 'C') << "package " << i;
        for (const TTestField& f : p.fields) {
            if (f.fid == g_CZEBRspInfoFieldDescribe.GetFieldID())
                continue;
            TAnswer& answer = answers.back();
            ++answer.rows;
            int number = answer.rows;
            if (f.fid == g_CZEBOrderFieldDescribe.GetFieldID()) {
                CZEBOrderField order;
                g_CZEBOrderFieldDescribe.Unpack(&order, f.data.data(), static_cast<int>(f.data.size()));
                number = std::atoi(order.OrderSysID);
            } else if (f.fid == g_CZEBTradeFieldDescribe.GetFieldID()) {
                CZEBTradeField trade;
                g_CZEBTradeFieldDescribe.Unpack(&trade, f.data.data(), static_cast<int>(f.data.size()));
                number = std::atoi(trade.TradeID);
            }
            answer.inOrder = answer.inOrder && number == answer.rows;
        }
    }
    // One account; a position in each of the two instruments traded.
    const std::vector<TAnswer> expected = {{1, TID_RspQryOrder, kSmallDayOrders, true},
                                           {2, TID_RspQryTradingAccount, 1, true},
                                           {3, TID_RspQryInvestorPosition, 2, true},
                                           {4, TID_RspQryTrade, kSmallDayOrders / tradeEvery, true},
                                           {5, TID_RspQryOrder, kSmallDayOrders, true}};
    ASSERT_EQ(answers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(answers[i] == expected[i])
            << "answer " << i << ": request " << answers[i].requestId << " TID 0x" << std::hex << answers[i].tid
            << std::dec << ", " << answers[i].rows << " rows" << (answers[i].inOrder ? "" : " out of order");
}
