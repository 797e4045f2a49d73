#ifndef KQ_SIMFRONT_CSIMTRADINGFRONT_H
#define KQ_SIMFRONT_CSIMTRADINGFRONT_H

// The simulated trading front: the test trading front (handshake, key
// verification, authentication, login, system information) with a small
// exchange behind it, for trying an application on one machine.
//
// - As a front does, it takes a login only after an authentication of the
//   same user on the connection, an authentication or login only for its
//   own broker, and queries, orders, order actions and quotes only after a
//   login; it refuses anything else with the code of its error table
//   (SimFrontErrors.h).
// - Logins are checked against the configured users and passwords.
// - Sessions and users are kept apart, as a front keeps them: each
//   connection has dialog and query topics of its own, which carry the
//   answers to its own requests only, and each user a private topic of its
//   own, numbered for that user alone, which every session the user logs
//   in follows.
// - Orders (limit orders only) are answered on the dialog topic; the order
//   and its fills go out as returns on the private topic of the user whose
//   order it is (the user logged in on the connection that placed it). A
//   buy at or above the instrument's ask fills whole at the ask, a sell at
//   or below the bid fills whole at the bid; any other order rests until
//   it is cancelled. The error return of a request goes to the user logged
//   in on its connection (none without a login: the answer alone carries
//   the refusal).
// - A login's answer gives the session a SessionID that no other session of
//   the front had (nor one whose orders its journal holds); the session's
//   orders and quotes carry it. Order actions cancel the acting user's
//   resting orders, named by OrderSysID or by OrderRef with the FrontID and
//   SessionID of the session that placed them (another user's order is not
//   found); quotes are accepted and returned.
// - A request of a kind the front does not handle is refused
//   (simfront::kUnsupportedRequest) to its connection alone, in its own
//   answer (UnservedAnswer.h): a query's on the query topic without a row,
//   marked last, which ends the client's wait for it; a
//   logout or a password change is answered with the request's own field
//   and changes nothing. Nothing a client sends reaches
//   a topic but through the front's own returns.
// - A client that sends faster than the front answers waits: the front
//   reads none of its requests while it holds too much for it. One that
//   does not read its answers is cut off (maxQueuedBytes), with a log line
//   that says why; the requests themselves are not kept.
// - Queries of instruments, the trading account, positions, orders and
//   trades are answered from its own small data set. A query is answered
//   whole, each row once, in the front's order, whatever its size: the
//   orders and trades as of the query, each packed as the client takes it
//   (the front holds a few packages of the answer at a time), and the
//   answers of the connection's later queries after its last row (on the
//   same query topic); the answers on its dialog topic and the returns on
//   its user's private topic do not wait for it.
// - Every return goes to the journal (when there is one) before any client
//   can see it; an order that fills at once is one step: its acceptance,
//   its trade and its final return go together, or none does (a restart
//   never finds it resting). A login, order or quote that would need a number
//   (SessionID, OrderSysID, SequenceNo, TradeID, QuoteSysID) at INT32_MAX
//   is refused (simfront::kNumbersUsedUp) in its answer alone, and nothing
//   of it is journaled: the journal never holds a number that would keep
//   it from being opened again. Once one cannot be written, nothing more is published
//   and every request is refused (simfront::kJournalFailed): GetFailure
//   says why, and the program stops.
// - Every request and every answer is logged in one line (no password, no
//   authentication code or other secret), written outside the front's lock
//   (CSimLog), the client's text escaped.
//
// The character codes it reads and writes are those of SimFrontCodes.h.
//
// Thread: Start, Stop, GetStartProblem and GetStartNotices on the thread
// that owns the object; GetAddress, GetRequestCount and GetFailure from any
// thread; the rest runs on the front's thread.
// Lock order: the front's lock (CTestFront's, held by the front's thread
// while it handles a request or makes an answer's package) before m_mutex,
// and before m_failureMutex, which comes before the journal's; m_mutex and
// m_failureMutex are never held together, and no lock is taken while a
// later one is held. Start publishes the journal's returns (which takes the
// front's lock) outside m_mutex for that reason.

#include "tools/simfront/CSimJournal.h"
#include "tools/simfront/CSimLog.h"
#include "tools/simfront/CSimOrderBook.h"
#include "tools/simfront/SimFrontErrors.h"
#include "tools/testfront/CTestTradingFront.h"

#include "ZEBFieldStructs.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CFieldDescribe;

// An instrument of the data set, with the best prices that orders meet.
struct TSimInstrument
{
    const char* id;
    const char* name;
    const char* underlying;
    char optionsType; // '1' call, '2' put, 0 the underlying itself
    double strike;
    double bid;
    double ask;
};

struct TSimFrontOptions
{
    int port = 0;
    bool ipv6 = false;
    std::string tradingDay = "20240910";
    std::string brokerId = "9999";
    // user -> password
    std::map<std::string, std::string> users;
    // AppType of the authentication answer ('1' to '4').
    char appType = '1';
    // Refuses what a front refuses (an authentication or login of another
    // broker, a login before the user's authentication, queries, order
    // actions and quotes before a login, an order price type other than
    // limit). Off: any broker is taken and nothing waits for an
    // authentication, only orders wait for a login (for tests of other
    // matters that skip those steps).
    bool strict = true;
    // A file that keeps the returns of the trading day (CSimJournal); empty:
    // none, the returns live as long as the front.
    std::string journal;
    // History kept for a long run (0: all of it): at least the last
    // `history` orders stay for queries and actions (older ones are
    // forgotten), at least the last `history` packages of each topic stay
    // for a session that resumes (and all that an open session has still
    // to get), and as many requests, logins and system-information records
    // for tests (0: the last kRecordsKept of these).
    uint32_t history = 0;
    // Bytes of answers the front holds for a client that does not read
    // them before it cuts the client off (with a log line); what it has not
    // yet made of a long answer does not count. A quarter of it (at most
    // 1 MiB) is what it holds for a client before it reads no more of its
    // requests; one whose client then takes nothing for unreadCutOffMs, or
    // takes nothing for that long in the middle of a long answer, is cut
    // off as well (TTestFrontOptions::maxQueuedBytes). 0: no cap, and no
    // cut-off.
    size_t maxQueuedBytes = 16 * 1024 * 1024;
    int unreadCutOffMs = TTestFrontOptions::kUnreadCutOffMs;
    // Method of the data units sent (the test front's: alternating plain
    // and zero-run coded by default).
    TTestFrontOptions::ECompress compress = TTestFrontOptions::COMPRESS_ALTERNATE;
};

class CSimTradingFront
{
public:
    // Log lines go to log (stdout by default; CSimLog: written by a thread
    // of their own, client text escaped); null: no log.
    explicit CSimTradingFront(const TSimFrontOptions& options, FILE* log = stdout);
    ~CSimTradingFront();

    // Reads the journal back first, when there is one. False when the
    // journal cannot be used (CSimJournal::Open: not a journal, in use by
    // another front, a damaged record, a system error), when it holds a
    // return of the day without a user (written before each user had a
    // private topic of its own) or with an empty one (such a journal is
    // left untouched), or with a number that no number can follow (an
    // OrderSysID, TradeID, QuoteSysID, SequenceNo or SessionID at
    // INT32_MAX), or when the port cannot be listened on;
    // GetStartProblem() then says which, in a line for the operator, with
    // the system's reason where there is one. GetStartNotices() lists what
    // the start did to the journal's files (a journal of another day moved
    // aside, a record or a header cut short dropped), one line each.
    bool Start();
    std::string GetStartProblem() const { return m_startProblem; }
    std::vector<std::string> GetStartNotices() const { return m_startNotices; }
    // Why the front cannot go on (a return that the journal could not
    // write), one line; empty while it can. Any thread.
    std::string GetFailure() const;
    void Stop();
    std::string GetAddress() const { return m_front.GetAddress(); }
    CTestTradingFront* GetTradingFront() { return &m_front; }

    // Returns read back from the journal at the start.
    size_t GetReplayedCount() const { return m_replayed; }
    // Requests seen, by TID (for tests).
    size_t GetRequestCount(uint32_t tid) const;

    // The instruments, and the whole data set (instruments, account) as
    // lines of text for a help page.
    static const std::vector<TSimInstrument>& Instruments();
    static std::string DescribeDataSet(const TSimFrontOptions& options);

private:
    struct TInstrument
    {
        CZEBInstrumentField field;
        double bid;
        double ask;
    };
    static const char kAccountId[];
    static const int32_t kFrontId = 1;
    // Logins, requests and the like kept for tests (a few: the front's
    // features read none of them).
    static const size_t kRecordsKept = 16;
    static const double kStartBalance;

    bool OnRequest(CTestFront* front, int connection, const TTestPackage& request);
    int32_t CheckLogin(const TTradingFrontLogin& login, std::string* message);

    void InsertOrder(CTestFront* front, int connection, const TTestPackage& request);
    void ActOnOrder(CTestFront* front, int connection, const TTestPackage& request);
    void InsertQuote(CTestFront* front, int connection, const TTestPackage& request);
    void ActOnQuote(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerInstruments(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerAccount(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerPositions(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerOrders(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerTrades(CTestFront* front, int connection, const TTestPackage& request);

    // Sends an answer to the connection on its topic (1 dialog, 4 query),
    // rows split over packages that fit, the last one marked last.
    void Answer(CTestFront* front, int connection, uint16_t topic, uint32_t tid, int32_t requestId, uint16_t fid,
                const std::vector<std::string>& rows, int32_t errorId, const char* message);
    // The rows of an answer made as it is sent: each call sets *row to the
    // next row and returns true, or returns false once none is left. Called
    // on the front's thread with m_mutex held.
    typedef std::function<bool(std::string* row)> TRowSource;
    // Adds rows to the package while they fit in an answer (one at least):
    // *row is the next row to add while *hasRow holds, and next gives the
    // one after it (as a TRowSource does). Returns the rows added. The one
    // packing of Answer and AnswerAsTaken.
    static size_t PackRows(TTestPackage* p, uint16_t fid, std::string* row, bool* hasRow, const TRowSource& next);
    // Sends an answer without an error on the connection's query topic, its
    // packages made as the client takes them (CTestFront::ReplyFrom): the
    // front holds a few of them at a time, whatever the answer's size. The
    // rows are split as Answer splits them; the answer is logged once its
    // last package is made.
    void AnswerAsTaken(CTestFront* front, int connection, uint32_t tid, int32_t requestId, uint16_t fid,
                       TRowSource rows);
    // A return of that kind with its row (and response information).
    static TTestPackage MakeReturn(uint32_t tid, uint16_t fid, const std::string& row,
                                   const std::string* rspInfo = nullptr);
    // Writes returns of the user that go together to the journal, when
    // there is one (all or none); false when it cannot (the front's failure
    // is then set) or could not before.
    bool Keep(const std::string& user, const std::vector<TTestPackage>& returns);
    // Keeps a return in the journal, then sends it on the user's private
    // topic; false when nothing was sent (no user, or not kept).
    bool Return(const std::string& user, uint32_t tid, uint16_t fid, const std::string& row,
                const std::string* rspInfo = nullptr);
    // Answers an accepted request on the dialog topic and sends its returns
    // to the user: the returns kept first, together (all or none), the
    // request refused (simfront::kJournalFailed) and nothing sent when they
    // cannot be. Once they are kept, kept (when given) makes the change
    // they return (under m_mutex), before anything is answered or sent.
    // True when the returns were sent.
    bool Accept(CTestFront* front, int connection, uint32_t answerTid, int32_t requestId, uint16_t fid,
                const std::string& row, const std::string& user, const std::vector<TTestPackage>& returns,
                const std::function<void()>& kept = nullptr);
    bool HasFailed() const;
    // The refusal of an order (0 when it is taken) and, for one taken, the
    // price it fills at at once (0: it rests) (under m_mutex).
    simfront::TError CheckOrder(int connection, const CZEBInputOrderField& input, double* fillPrice) const;
    // A taken order into the orders, queueing, with its numbers; returns
    // the stored order (under m_mutex).
    CZEBOrderField* PlaceOrder(const CZEBInputOrderField& input, int32_t requestId, int connection,
                               const std::string& user);
    // Fills the whole of a queueing order at the price: its trade into the
    // trades, the account and the positions, the order all traded; returns
    // the trade (under m_mutex).
    CZEBTradeField Fill(CZEBOrderField* order, double price);
    // A trade into the trades, the account and the positions (under m_mutex).
    void ApplyTrade(const CZEBTradeField& trade);
    // A return of a user read back from the journal into the exchange's state.
    void Replay(const TTestPackage& package, const std::string& user);
    // A number of a return read back that the front continues (OrderSysID,
    // TradeID, QuoteSysID, SequenceNo, SessionID) and that leaves no number
    // after it within the fields' type, named with its value ("SessionID
    // 2147483647"); empty when there is none.
    static std::string NumberAtTheLimit(const TTestPackage& package);
    void Log(const char* format, ...);
    // Logs an answer the trading front sent itself (handshake, key
    // verification, authentication, login, echoes).
    void LogAnswer(int connection, const TTestPackage& answer);

    const TInstrument* FindInstrument(const char* id) const;
    // The refusal of an authentication (0 when it may go on), and whether
    // the connection has a login (under m_mutex).
    simfront::TError CheckAuthentication(int connection, const TTestPackage& request);
    bool IsLoggedIn(int connection) const;
    // The user logged in on the connection, empty without a login (under
    // m_mutex).
    std::string UserOf(int connection) const;
    // The session of the login taken on the connection, 0 without one
    // (under m_mutex).
    int32_t SessionOf(int connection) const;
    // Answers a request before a login with the refusal (true), when the
    // front is strict and the connection has no login.
    bool RefuseBeforeLogin(CTestFront* front, int connection, const TTestPackage& request, uint16_t topic,
                           uint32_t answerTid, const CFieldDescribe& describe);

    TSimFrontOptions m_options;
    // Before the front: its thread logs until the front stops.
    CSimLog m_log;
    CTestTradingFront m_front;
    CSimJournal m_journal;
    mutable std::mutex m_mutex;
    std::vector<TInstrument> m_instruments;
    CZEBTradingAccountField m_account;
    std::map<std::string, CZEBInvestorPositionField> m_positions; // instrument + direction
    CSimOrderBook m_orders;
    std::vector<CZEBTradeField> m_trades;
    std::map<uint32_t, size_t> m_requestCounts;
    std::map<int, std::string> m_users;         // connection -> logged-in user
    std::map<int, std::string> m_authenticated; // connection -> authenticated user
    std::map<int, int32_t> m_sessions;          // connection -> session of its login
    // The highest SessionID of the orders and quotes read back. The numbers
    // the front gives next (each up to INT32_MAX: a journal that holds one
    // at that limit is not used), kept wider than the fields they go to.
    int64_t m_highestSession = 0;
    int64_t m_nextOrderSysId = 1;
    int64_t m_nextTradeId = 1;
    int64_t m_nextQuoteSysId = 1;
    int64_t m_sequence = 1;
    bool m_bJournalRead = false;
    std::string m_startProblem;
    std::vector<std::string> m_startNotices;
    mutable std::mutex m_failureMutex;
    std::string m_failure;
    size_t m_replayed = 0;
};

#endif
