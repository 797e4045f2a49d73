/*
 * Simulates a trading front with three fixed instruments and one account shared by every user, on
 * top of a wrapped trading front that handles handshakes and logins. OnRequest takes each client
 * request: it checks it, fills an order at once when its limit reaches the fixed ask or bid,
 * answers on the dialog or query topic, and publishes order, trade and quote returns on the user's
 * own private topic. Each return is appended to the journal before any client can see it. Start
 * replays the journal to rebuild the book, trades, positions and account, and numbering carries on
 * past the highest numbers found. m_mutex guards the shared state and m_failureMutex guards the
 * journal failure; queries are packed lazily, package by package, as the client takes them.
 */
#include "tools/simfront/CSimTradingFront.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/simfront/LocalTime.h"
#include "tools/simfront/OwnFieldsAnswer.h"
#include "tools/simfront/SimFrontCodes.h"
#include "tools/simfront/SimFrontErrors.h"
#include "tools/simfront/UnservedAnswer.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/UserMessageTids.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

using testfront::kAnswerBytes;
using testfront::Pack;
using testfront::RspInfo;
using testfront::SetText;
using testfront::Text;
using testfront::Unpack;

namespace {
// Direct answers to requests go on TOPIC_DIALOG and query answers on TOPIC_QUERY; returns go to
// each user's private topic through PublishPrivate.
const uint16_t TOPIC_DIALOG = 1;
const uint16_t TOPIC_PRIVATE = 2;
const uint16_t TOPIC_QUERY = 4;

// The local time changes once a second: each thread keeps its last text,
// so an order does not pay for a time-zone conversion.
std::string Now()
{
    // Starts at -1 so the first call on each thread always formats the time.
    thread_local time_t s_second = static_cast<time_t>(-1);
    thread_local std::string s_text;
    time_t now = time(nullptr);
    if (now != s_second) {
        s_text = simfront::LocalTime("%H:%M:%S", now);
        s_second = now;
    }
    // Returns a copy, so the caller keeps its text even after a later second changes the cached
    // one.
    return s_text;
}

// Builds the instrument field the queries serve. A nonzero optionsType makes an option, with
// multiple 10000 and tick 0.0001; zero makes the underlying, with multiple 1 and tick 0.001.
CZEBInstrumentField Instrument(const TSimInstrument& i)
{
    const char optionsType = i.optionsType;
    const double strike = i.strike;
    CZEBInstrumentField f;
    // Zeroing first leaves every text field that is not set empty and every number 0.
    memset(&f, 0, sizeof(f));
    SetText(f.InstrumentID, i.id);
    SetText(f.ExchangeID, simfront::kExchange);
    SetText(f.ExchangeInstID, i.id);
    SetText(f.InstrumentCode, i.id);
    SetText(f.InstrumentName, i.name);
    SetText(f.ProductID, i.underlying);
    SetText(f.UnderlyingInstrID, i.underlying);
    f.ProductClass = optionsType != 0 ? simfront::kProductOption : simfront::kProductUnderlying;
    f.DeliveryYear = 2024;
    f.DeliveryMonth = 12;
    f.MaxLimitOrderVolume = simfront::kMaxOrderVolume;
    f.MinLimitOrderVolume = 1;
    f.MaxMarketOrderVolume = simfront::kMaxOrderVolume;
    f.MinMarketOrderVolume = 1;
    f.VolumeMultiple = optionsType != 0 ? 10000 : 1;
    f.PriceTick = optionsType != 0 ? 0.0001 : 0.001;
    SetText(f.CreateDate, "20240601");
    SetText(f.OpenDate, "20240603");
    SetText(f.ExpireDate, "20241225");
    f.IsTrading = 1;
    f.StrikePrice = strike;
    f.OptionsType = optionsType;
    f.UnderlyingMultiple = 1;
    f.MinBuyVolume = 1;
    f.MinSellVolume = 1;
    return f;
}
} // namespace

const char CSimTradingFront::kAccountId[] = "00000001";
const double CSimTradingFront::kStartBalance = 1000000.0;

const std::vector<TSimInstrument>& CSimTradingFront::Instruments()
{
    // Built once, on the first call, and shared by DescribeDataSet and the constructor so both
    // describe the same instruments.
    static const std::vector<TSimInstrument> kInstruments = {
        {"10007001", "50ETF call Dec 2.500", "510050", simfront::kOptionsCall, 2.5, 0.1500, 0.1510},
        {"10007002", "50ETF put Dec 2.500", "510050", simfront::kOptionsPut, 2.5, 0.0480, 0.0490},
        {"510050", "50ETF", "510050", 0, 0, 2.601, 2.602},
    };
    return kInstruments;
}

// Describes the served data for a user. Tick and multiple are read from Instrument(), so the text
// matches the fields the queries return.
std::string CSimTradingFront::DescribeDataSet(const TSimFrontOptions& options)
{
    std::string text = std::string("Instruments (exchange ") + simfront::kExchange +
                       "; bid and ask fixed; volume 1 to " + std::to_string(simfront::kMaxOrderVolume) + "):\n";
    // snprintf cuts a line longer than the buffer rather than overrunning it.
    char line[320];
    for (const TSimInstrument& i : Instruments()) {
        CZEBInstrumentField f = Instrument(i);
        snprintf(line, sizeof(line), "  %-9s %-22s bid %-7g ask %-7g tick %g, multiple %d%s\n", i.id, i.name, i.bid,
                 i.ask, f.PriceTick, f.VolumeMultiple,
                 i.optionsType == simfront::kOptionsCall  ? ", call"
                 : i.optionsType == simfront::kOptionsPut ? ", put"
                                        : "");
        text += line;
    }
    snprintf(line, sizeof(line),
             "Trading account: broker %s, account %s, CNY, balance %.2f at the start,\n"
             "shared by every user, as are the positions, orders and trades that the\n"
             "queries answer; no positions or trades until orders fill.\n",
             options.brokerId.c_str(), kAccountId, kStartBalance);
    text += line;
    return text;
}

// m_front must be built in the initialiser list, so its two option sets are made by lambdas that
// are invoked on the spot. A history of 0 means kRecordsKept for recorded answers and requests,
// while topicHistory takes the value as given.
CSimTradingFront::CSimTradingFront(const TSimFrontOptions& options, FILE* log)
    : m_options(options), m_log(log), m_front(
                                          [&options] {
                                              TTradingFrontOptions o;
                                              o.tradingDay = options.tradingDay;
                                              o.appType = options.appType;
                                              o.ownTopics = true;
                                              // Zero or less falls back to kRecordsKept.
                                              o.recordHistory = options.history > 0 ? options.history : kRecordsKept;
                                              return o;
                                          }(),
                                          [&options] {
                                              TTestFrontOptions o;
                                              o.port = options.port;
                                              o.ipv6 = options.ipv6;
                                              // A request is never echoed: nothing
                                              // reaches a topic but the front's own.
                                              o.echoUnscripted = false;
                                              o.topicHistory = options.history;
                                              o.requestHistory = options.history > 0 ? options.history : kRecordsKept;
                                              o.maxQueuedBytes = options.maxQueuedBytes;
                                              o.unreadCutOffMs = options.unreadCutOffMs;
                                              o.compress = options.compress;
                                              return o;
                                          }())
{
    // Each instrument keeps its field together with the fixed bid and ask that CheckOrder fills
    // against.
    for (const TSimInstrument& i : Instruments())
        m_instruments.push_back({Instrument(i), i.bid, i.ask});

    // The account is zeroed, then its balance, available funds and withdraw quota all start at
    // kStartBalance; ApplyTrade moves Available and Balance from there.
    memset(&m_account, 0, sizeof(m_account));
    SetText(m_account.BrokerID, m_options.brokerId);
    SetText(m_account.AccountID, kAccountId);
    SetText(m_account.TradingDay, m_options.tradingDay);
    SetText(m_account.CurrencyID, "CNY");
    m_account.PreBalance = kStartBalance;
    m_account.Balance = kStartBalance;
    m_account.Available = kStartBalance;
    m_account.WithdrawQuota = kStartBalance;

    // The hooks tie the wrapped front to this class: logins are checked by CheckLogin, requests go
    // to OnRequest first, and every answer the front sends is logged by LogAnswer.
    m_front.SetLoginCheck(
        [this](const TTradingFrontLogin& login, std::string* message) { return CheckLogin(login, message); });
    m_front.SetExtraRequestHook([this](CTestFront* front, int connection, const TTestPackage& request) {
        return OnRequest(front, connection, request);
    });
    m_front.SetAnswerHook([this](int connection, const TTestPackage& answer) { LogAnswer(connection, answer); });
    // What the front knew of a connection goes with it.
    m_front.SetClosedHook([this](int connection) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_users.erase(connection);
        m_authenticated.erase(connection);
        m_sessions.erase(connection);
    });
    m_front.GetFront()->SetCutOffHook([this](CTestFront*, int connection, const CTestFront::TCutOff& cutOff) {
        Log("cut off conn=%d: %s", connection, cutOff.Text().c_str());
    });
}

CSimTradingFront::~CSimTradingFront()
{
    // Stops the front first, so that no hook is left running against members that are being
    // destroyed.
    m_front.Stop();
}

// Returns false with m_startProblem set when the journal cannot be used or the port cannot be
// opened. m_bJournalRead keeps a second Start, made after a successful read, from replaying the
// journal again.
bool CSimTradingFront::Start()
{
    m_startProblem.clear();
    if (!m_options.journal.empty() && !m_bJournalRead) {
        std::vector<TSimJournalEntry> history;
        const bool opened = m_journal.Open(m_options.journal, m_options.tradingDay, &history);
        // Notices are kept whether or not the journal opened.
        m_startNotices = m_journal.GetNotices();
        if (!opened) {
            m_startProblem = m_journal.GetProblem();
            return false;
        }
        // A record without a user was written when every user's returns
        // were numbered on one shared private topic: a client's count of
        // that topic counts other users' returns too, so no count resumes
        // it exactly on the user's own topic. A record whose user is empty
        // the front never writes. Either way the journal is left as it is
        // and the front does not start.
        const size_t userless = static_cast<size_t>(
            std::count_if(history.begin(), history.end(), [](const TSimJournalEntry& entry) { return !entry.named; }));
        const size_t emptyUser =
            static_cast<size_t>(std::count_if(history.begin(), history.end(), [](const TSimJournalEntry& entry) {
                return entry.named && entry.user.empty();
            }));
        if (userless > 0 || emptyUser > 0) {
            m_journal.Close();
            // The count shown is the userless one when there are any, otherwise the count of
            // records whose user is empty.
            m_startProblem = "the journal " + m_options.journal + " holds " +
                             std::to_string(userless > 0 ? userless : emptyUser) + " of " +
                             std::to_string(history.size()) + " return(s) of trading day " + m_options.tradingDay;
            m_startProblem += userless > 0
                                  ? " without a user (written when every user's returns were numbered on one "
                                    "shared private topic): no client could be resumed from it exactly, so it is "
                                    "not used. Move the file away (the front then starts the day without its "
                                    "returns) or start the front with a later --trading-day (the journal is "
                                    "then moved aside and a new one begun)."
                                  : " whose user is empty (the front journals a return only with the user it "
                                    "went to, so the file was written by something else or altered): it is not "
                                    "used and is left as it is. Move the file away (the front then starts the "
                                    "day without its returns).";
            return false;
        }
        // The front numbers what it makes past the highest numbers of the
        // day: one at the limit of its type leaves no number to give (an
        // altered file; the front never gets near it), and the journal is
        // left as it is.
        for (size_t i = 0; i < history.size(); ++i) {
            // Empty unless some number in this return is at INT32_MAX or beyond.
            const std::string number = NumberAtTheLimit(history[i].package);
            if (number.empty())
                continue;
            m_journal.Close();
            m_startProblem = "the journal " + m_options.journal + " holds " + number + " in return " +
                             std::to_string(i + 1) + " of " + std::to_string(history.size()) + " of trading day " +
                             m_options.tradingDay +
                             ": the front numbers what it makes after the highest numbers of the day, and no "
                             "number follows this one, so the journal is not used and is left as it is. Move the "
                             "file away (the front then starts the day without its returns) or start the front "
                             "with a later --trading-day.";
            return false;
        }
        // Set only once every check has passed, so a refused journal is read again on the next
        // Start.
        m_bJournalRead = true;
        {
            // Replay rebuilds the book, trades, positions, account and counters under the same
            // lock the request handlers take.
            std::lock_guard<std::mutex> guard(m_mutex);
            for (const TSimJournalEntry& entry : history)
                Replay(entry.package, entry.user);
        }
        // Not under m_mutex: the front's thread holds the front's lock when
        // it takes m_mutex.
        for (const TSimJournalEntry& entry : history)
            m_front.PublishPrivate(entry.user, entry.package);
        // A new session never carries the number of one whose orders the
        // journal holds.
        m_front.SetNextSession(static_cast<int32_t>(m_highestSession + 1));
        // The count of replayed returns, kept for the caller.
        m_replayed = history.size();
    }
    // Listens only after the journal is in place, so the first client already sees the replayed
    // returns.
    if (!m_front.Start()) {
        m_startProblem =
            "cannot listen on port " + std::to_string(m_options.port) + ": " + m_front.GetFront()->GetStartError();
        return false;
    }
    return true;
}

void CSimTradingFront::Stop()
{
    // The front stops before the log, so no hook is left writing a line to a stopped log.
    m_front.Stop();
    m_log.Stop();
}

size_t CSimTradingFront::GetRequestCount(uint32_t tid) const
{
    // A tid never counted gives 0.
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_requestCounts.find(tid);
    return it == m_requestCounts.end() ? 0 : it->second;
}

// The time goes in front of the caller's format string, so one formatted write holds the whole
// line.
void CSimTradingFront::Log(const char* format, ...)
{
    // The time ("HH:MM:SS") holds no conversion of its own.
    const std::string timed = Now() + " " + format;
    va_list args;
    va_start(args, format);
    m_log.LineV(timed.c_str(), args);
    va_end(args);
}

// Checks run in a fixed order and the first failure decides the answer: broker and authentication
// are checked only in strict mode, then the password, then the session number. Returns 0 to
// accept; otherwise it returns the error id and fills *message.
int32_t CSimTradingFront::CheckLogin(const TTradingFrontLogin& login, std::string* message)
{
    // m_options is only read here, so this lookup is made before the lock is taken.
    auto it = m_options.users.find(login.userId);
    simfront::TError error = {0, "", ""};
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_options.strict && login.brokerId != m_options.brokerId)
        error = simfront::kUnknownBroker;
    else if (m_options.strict && (m_authenticated.count(login.connection) == 0 ||
                                  m_authenticated[login.connection] != login.userId))
        error = simfront::kNotAuthenticated;
    // The password is compared, never logged.
    else if (it == m_options.users.end() || it->second != login.password)
        error = simfront::kLoginRefused;
    // Orders and quotes carry the session's number: a journal that holds
    // one at the limit of its type would not be opened again.
    else if (login.sessionId >= INT32_MAX)
        error = simfront::kNumbersUsedUp;
    // User and session are recorded only on success, and both are needed later by orders, quotes
    // and the login check of strict mode.
    if (error.id == 0) {
        m_users[login.connection] = login.userId;
        m_sessions[login.connection] = login.sessionId;
    }
    if (error.id == 0) {
        Log("login conn=%d user=%s accepted", login.connection, login.userId.c_str());
        return 0;
    }
    Log("login conn=%d user=%s refused: %d %s (broker %s)", login.connection, login.userId.c_str(), error.id,
        error.message, login.brokerId.c_str());
    *message = error.message;
    return error.id;
}

// Strict mode refuses a broker other than the configured one; otherwise the connection's
// authenticated user is recorded or replaced, and the later login must name that same user.
simfront::TError CSimTradingFront::CheckAuthentication(int connection, const TTestPackage& request)
{
    CZEBAuthenticationInfoField auth;
    Unpack(g_CZEBAuthenticationInfoFieldDescribe, request, &auth);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_options.strict && Text(auth.BrokerID) != m_options.brokerId)
        return simfront::kUnknownBroker;
    // A later login must name this user; a new authentication replaces it.
    m_authenticated[connection] = Text(auth.UserID);
    return {0, "", ""};
}

// The caller holds m_mutex.
bool CSimTradingFront::IsLoggedIn(int connection) const
{
    return m_users.find(connection) != m_users.end();
}

// Empty for a connection with no accepted login; the caller holds m_mutex.
std::string CSimTradingFront::UserOf(int connection) const
{
    auto it = m_users.find(connection);
    return it == m_users.end() ? std::string() : it->second;
}

// 0 for a connection with no accepted login; the caller holds m_mutex.
int32_t CSimTradingFront::SessionOf(int connection) const
{
    auto it = m_sessions.find(connection);
    return it == m_sessions.end() ? 0 : it->second;
}

// Returns true when it has refused and answered the request itself. Outside strict mode, or once
// the connection has logged in, it returns false and the caller handles the request.
bool CSimTradingFront::RefuseBeforeLogin(CTestFront* front, int connection, const TTestPackage& request,
                                         uint16_t topic, uint32_t answerTid, const CFieldDescribe& describe)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The lock is dropped before answering, because Answer calls Log and the front's Reply.
        if (!m_options.strict || IsLoggedIn(connection))
            return false;
    }
    Log("recv conn=%d TID=0x%X req=%d before a login", connection, request.tid, request.requestId);
    // The request's own field goes back with the refusal where the answer
    // carries it (order actions and quotes); a query's refusal has no row.
    std::vector<std::string> rows;
    for (const TTestField& f : request.fields)
        if (f.fid == describe.GetFieldID())
            rows.push_back(f.data);
    Answer(front, connection, topic, answerTid, request.requestId, describe.GetFieldID(), rows,
           simfront::kNotLoggedIn.id, simfront::kNotLoggedIn.message);
    return true;
}

// Returns true when the request is answered here, or needs no answer; false leaves it to the
// wrapped trading front, as for a login or a successful authentication.
bool CSimTradingFront::OnRequest(CTestFront* front, int connection, const TTestPackage& request)
{
    // Once a return could not be kept, nothing more is taken: the front
    // stops.
    if (HasFailed()) {
        Log("recv conn=%d TID=0x%X req=%d refused: the journal cannot be written", connection, request.tid,
            request.requestId);
        Answer(front, connection, TOPIC_DIALOG, TID_RspError, request.requestId, 0, {}, simfront::kJournalFailed.id,
               simfront::kJournalFailed.message);
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Counted before dispatch; the default branch takes its count back off.
        ++m_requestCounts[request.tid];
    }
    switch (request.tid) {
    case TID_ReqAuthenticate: {
        CZEBAuthenticationInfoField auth;
        Unpack(g_CZEBAuthenticationInfoFieldDescribe, request, &auth);
        Log("recv conn=%d ReqAuthenticate req=%d broker=%s user=%s app=%s", connection, request.requestId,
            Text(auth.BrokerID).c_str(), Text(auth.UserID).c_str(), Text(auth.AppID).c_str());
        simfront::TError error = CheckAuthentication(connection, request);
        // On success the wrapped front sends the answer itself.
        if (error.id == 0)
            return false; // answered by the trading front (AppType from the options)
        // Cleared so the refusal does not carry back the authentication info the client sent.
        memset(auth.AuthInfo, 0, sizeof(auth.AuthInfo));
        auth.IsResult = 1;
        Answer(front, connection, TOPIC_DIALOG, TID_RspAuthenticate, request.requestId,
               g_CZEBAuthenticationInfoFieldDescribe.GetFieldID(), {Pack(g_CZEBAuthenticationInfoFieldDescribe, auth)},
               error.id, error.message);
        return true;
    }
    case TID_ReqUserLogin:
        Log("recv conn=%d ReqUserLogin req=%d", connection, request.requestId);
        return false; // checked through CheckLogin, answered by the trading front
    case TID_ReqUserLogout:
        Log("recv conn=%d ReqUserLogout req=%d", connection, request.requestId);
        // The answer carries the request's own fields back.
        front->Reply(connection, TOPIC_DIALOG, simfront::OwnFieldsAnswer(request));
        Log("send conn=%d RspUserLogout req=%d", connection, request.requestId);
        return true;
    case TID_ReqUserPasswordUpdate:
    case TID_ReqTradingAccountPasswordUpdate:
        // Answered with the request's own field; no password changes.
        Log("recv conn=%d TID=0x%X req=%d", connection, request.tid, request.requestId);
        front->Reply(connection, TOPIC_DIALOG, simfront::OwnFieldsAnswer(request));
        Log("send conn=%d TID=0x%X req=%d", connection, request.tid + 1, request.requestId);
        return true;
    case TID_MulticastGroupReport:
        Log("recv conn=%d MulticastGroupReport", connection);
        return true; // a notice: no answer
    case TID_ReqInputOrder:
        // No RefuseBeforeLogin here: CheckOrder refuses an order from a connection that has not
        // logged in, in every mode, and the refusal also goes out as an ErrRtnInputOrder when the
        // connection has a user.
        InsertOrder(front, connection, request);
        return true;
    case TID_ReqInputOrderAction:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_DIALOG, TID_RspInputOrderAction,
                               g_CZEBInputOrderActionFieldDescribe))
            ActOnOrder(front, connection, request);
        return true;
    case TID_ReqInputQuote:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_DIALOG, TID_RspInputQuote,
                               g_CZEBInputQuoteFieldDescribe))
            InsertQuote(front, connection, request);
        return true;
    case TID_ReqInputQuoteAction:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_DIALOG, TID_RspInputQuoteAction,
                               g_CZEBInputQuoteActionFieldDescribe))
            ActOnQuote(front, connection, request);
        return true;
    case TID_ReqQryInstrument:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_QUERY, TID_RspQryInstrument,
                               g_CZEBInstrumentFieldDescribe))
            AnswerInstruments(front, connection, request);
        return true;
    case TID_ReqQryTradingAccount:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_QUERY, TID_RspQryTradingAccount,
                               g_CZEBTradingAccountFieldDescribe))
            AnswerAccount(front, connection, request);
        return true;
    case TID_ReqQryInvestorPosition:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_QUERY, TID_RspQryInvestorPosition,
                               g_CZEBInvestorPositionFieldDescribe))
            AnswerPositions(front, connection, request);
        return true;
    case TID_ReqQryOrder:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_QUERY, TID_RspQryOrder, g_CZEBOrderFieldDescribe))
            AnswerOrders(front, connection, request);
        return true;
    case TID_ReqQryTrade:
        if (!RefuseBeforeLogin(front, connection, request, TOPIC_QUERY, TID_RspQryTrade, g_CZEBTradeFieldDescribe))
            AnswerTrades(front, connection, request);
        return true;
    case TID_ReqApiHandshake:
        Log("recv conn=%d ReqApiHandshake", connection);
        return false;
    case TID_ReqVerifyApiKey:
        Log("recv conn=%d ReqVerifyApiKey", connection);
        return false;
    case TID_SubmitUserSystemInfo:
        Log("recv conn=%d ReqUserSystemInfo req=%d", connection, request.requestId);
        return false;
    default: {
        // Refused to the requester alone: nothing of a client's reaches
        // a topic. Only the kinds handled are counted.
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // The erase leaves no entry behind, so GetRequestCount gives 0 for kinds that are not
            // handled.
            m_requestCounts.erase(request.tid);
        }
        // A query's refusal is its own answer on the query topic, marked
        // last, so the client takes its next query at once.
        Log("recv conn=%d TID=0x%X req=%d (not handled)", connection, request.tid, request.requestId);
        // UnservedAnswer picks the answer tid, field and rows for the request's kind, and whether
        // it is a query.
        const simfront::TUnservedAnswer answer = simfront::UnservedAnswer(request);
        Answer(front, connection, answer.query ? TOPIC_QUERY : TOPIC_DIALOG, answer.tid, request.requestId, answer.fid,
               answer.rows, simfront::kUnsupportedRequest.id, simfront::kUnsupportedRequest.message);
        return true;
    }
    }
}

// Adds rows to one package until the next row would pass kAnswerBytes, counting 4 bytes of
// overhead per row. The first row always goes in, even when it is larger than the limit. Were the
// limit 250 with rows of 100 bytes, the first row makes the count 104 and the second makes it 208;
// the third would reach 308, so it waits for the next package. Returns the number of rows added
// and leaves the next row in *row.
size_t CSimTradingFront::PackRows(TTestPackage* p, uint16_t fid, std::string* row, bool* hasRow, const TRowSource& next)
{
    size_t added = 0;
    size_t bytes = 0;
    while (*hasRow && (bytes == 0 || bytes + row->size() <= kAnswerBytes)) {
        bytes += row->size() + 4;
        p->Add(fid, *row);
        ++added;
        *hasRow = next(row);
    }
    return added;
}

// Sends the rows in as many packages as PackRows needs, each one carrying the same RspInfo. A
// do-while is used so that an empty result, or a bare error, still sends one package marked last.
void CSimTradingFront::Answer(CTestFront* front, int connection, uint16_t topic, uint32_t tid, int32_t requestId,
                              uint16_t fid, const std::vector<std::string>& rows, int32_t errorId, const char* message)
{
    std::string info = RspInfo(errorId, message);
    size_t i = 0;
    // Hands out the rows in order and returns false once they are used up.
    const TRowSource next = [&rows, &i](std::string* row) {
        if (i == rows.size())
            return false;
        *row = rows[i++];
        return true;
    };
    std::string row;
    bool hasRow = next(&row);
    int packages = 0;
    do {
        TTestPackage p;
        p.tid = tid;
        p.requestId = requestId;
        p.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), info);
        PackRows(&p, fid, &row, &hasRow, next);
        // 'C' tells the client that more packages follow this one; 'L' marks the last.
        p.chain = hasRow ? 'C' : 'L';
        front->Reply(connection, topic, p);
        ++packages;
    } while (hasRow);
    Log("send conn=%d TID=0x%X req=%d rows=%zu packages=%d error=%d%s%s", connection, tid, requestId, rows.size(),
        packages, errorId, errorId != 0 ? " " : "", errorId != 0 ? message : "");
}

// The row source is called only when the front is ready for another package. It runs under
// m_mutex, so each row is packed in its state at that moment.
void CSimTradingFront::AnswerAsTaken(CTestFront* front, int connection, uint32_t tid, int32_t requestId, uint16_t fid,
                                     TRowSource rows)
{
    // Packages as Answer makes them; the next row is taken before a package
    // is sent, so that the last one is marked last.
    struct TMaking
    {
        TRowSource rows;
        std::string row;
        bool hasRow = false;
        bool started = false;
        size_t count = 0;
        int packages = 0;
    };
    TMaking making;
    // The state is captured by value in a mutable lambda, so it carries over between the front's
    // calls for the same answer.
    making.rows = std::move(rows);
    const std::string info = RspInfo(0, "");
    front->ReplyFrom(connection, TOPIC_QUERY,
                     [this, making, info, connection, tid, requestId, fid](TTestPackage* p) mutable {
                         p->tid = tid;
                         p->requestId = requestId;
                         p->Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), info);
                         {
                             std::lock_guard<std::mutex> guard(m_mutex);
                             // The first row is fetched lazily on the first call, so nothing is
                             // packed before the client takes the first package.
                             if (!making.started) {
                                 making.hasRow = making.rows(&making.row);
                                 making.started = true;
                             }
                             making.count += PackRows(p, fid, &making.row, &making.hasRow, making.rows);
                         }
                         p->chain = making.hasRow ? 'C' : 'L';
                         ++making.packages;
                         if (!making.hasRow)
                             Log("send conn=%d TID=0x%X req=%d rows=%zu packages=%d error=0", connection, tid,
                                 requestId, making.count, making.packages);
                         // Returning true asks the front for another package.
                         return making.hasRow;
                     });
}

// Gives known answers their name and others their tid, then logs the error from RspInfo when the
// answer carries one.
void CSimTradingFront::LogAnswer(int connection, const TTestPackage& answer)
{
    // The answer's kind and error only: the handshake and authentication
    // answers carry the session's key material and the challenge.
    const char* name = nullptr;
    switch (answer.tid) {
    case TID_RspApiHandshake:
        name = "RspApiHandshake";
        break;
    case TID_RspVerifyApiKey:
        name = "RspVerifyApiKey";
        break;
    case TID_RspAuthenticate:
        name = "RspAuthenticate";
        break;
    case TID_RspUserLogin:
        name = "RspUserLogin";
        break;
    case TID_RspUserLogout:
        name = "RspUserLogout";
        break;
    default:
        break;
    }
    char kind[32];
    if (name != nullptr)
        snprintf(kind, sizeof(kind), "%s", name);
    else
        snprintf(kind, sizeof(kind), "TID=0x%X", answer.tid);
    CZEBRspInfoField info;
    // An answer without RspInfo is logged as echoed unless it is one of the named kinds.
    if (Unpack(g_CZEBRspInfoFieldDescribe, answer, &info))
        Log("send conn=%d %s req=%d error=%d%s%s", connection, kind, answer.requestId, info.ErrorID,
            info.ErrorID != 0 ? " " : "", info.ErrorID != 0 ? Text(info.ErrorMsg).c_str() : "");
    else
        Log("send conn=%d %s req=%d%s", connection, kind, answer.requestId, name != nullptr ? "" : " (echoed)");
}

// RspInfo is added only for error returns, after the row.
TTestPackage CSimTradingFront::MakeReturn(uint32_t tid, uint16_t fid, const std::string& row,
                                          const std::string* rspInfo)
{
    TTestPackage p;
    p.tid = tid;
    p.Add(fid, row);
    if (rspInfo != nullptr)
        p.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), *rspInfo);
    return p;
}

// With no journal configured, every return counts as kept. A failed append records the journal's
// problem, and from then on HasFailed makes OnRequest refuse every request.
bool CSimTradingFront::Keep(const std::string& user, const std::vector<TTestPackage>& returns)
{
    // Returns are made on the front's thread only: the journal keeps them
    // in the order of each user's topic, and a failure seen here is seen
    // by every later request.
    if (HasFailed())
        return false;
    if (m_options.journal.empty() || m_journal.Append(returns, user))
        return true;
    std::lock_guard<std::mutex> guard(m_failureMutex);
    m_failure = m_journal.GetProblem();
    return false;
}

// Journals and publishes a single return. It does nothing and returns false when there is no user,
// since there is no private topic to publish on.
bool CSimTradingFront::Return(const std::string& user, uint32_t tid, uint16_t fid, const std::string& row,
                              const std::string* rspInfo)
{
    if (user.empty())
        return false;
    const TTestPackage p = MakeReturn(tid, fid, row, rspInfo);
    // In the journal before any client can see it: a restart holds every
    // return a client saw, and numbers none of them again.
    if (!Keep(user, {p}))
        return false;
    m_front.PublishPrivate(user, p);
    return true;
}

// Journals the returns, then runs kept under m_mutex to change the book, then answers success and
// publishes the returns. When the journal fails, kept never runs and the request is answered with
// kJournalFailed. Returns true only when the returns were published.
bool CSimTradingFront::Accept(CTestFront* front, int connection, uint32_t answerTid, int32_t requestId, uint16_t fid,
                              const std::string& row, const std::string& user, const std::vector<TTestPackage>& returns,
                              const std::function<void()>& kept)
{
    if (!user.empty() && !Keep(user, returns)) {
        Answer(front, connection, TOPIC_DIALOG, answerTid, requestId, fid, {row}, simfront::kJournalFailed.id,
               simfront::kJournalFailed.message);
        return false;
    }
    if (kept) {
        std::lock_guard<std::mutex> guard(m_mutex);
        kept();
    }
    Answer(front, connection, TOPIC_DIALOG, answerTid, requestId, fid, {row}, 0, "");
    // Without a user the request is answered but nothing is published.
    if (user.empty())
        return false;
    for (const TTestPackage& p : returns)
        m_front.PublishPrivate(user, p);
    return true;
}

bool CSimTradingFront::HasFailed() const
{
    std::lock_guard<std::mutex> guard(m_failureMutex);
    return !m_failure.empty();
}

std::string CSimTradingFront::GetFailure() const
{
    std::lock_guard<std::mutex> guard(m_failureMutex);
    return m_failure;
}

const CSimTradingFront::TInstrument* CSimTradingFront::FindInstrument(const char* id) const
{
    // strncmp is bounded by the field size, so an id with no terminating zero is still compared
    // safely.
    for (const TInstrument& i : m_instruments)
        if (strncmp(i.field.InstrumentID, id, sizeof(i.field.InstrumentID)) == 0)
            return &i;
    return nullptr;
}

// The caller holds m_mutex. Sets *fillPrice only for an order that is taken: a buy at or above the
// ask fills at the ask, a sell at or below the bid fills at the bid, and 0 means the order queues.
// A buy of 10007001 limited at 0.1520 fills at 0.1510; one limited at 0.1500 queues.
simfront::TError CSimTradingFront::CheckOrder(int connection, const CZEBInputOrderField& input, double* fillPrice) const
{
    *fillPrice = 0;
    const TInstrument* instrument = FindInstrument(input.InstrumentID);
    if (!IsLoggedIn(connection))
        return simfront::kNotLoggedIn;
    if (instrument == nullptr)
        return simfront::kInstrumentNotFound;
    if (input.VolumeTotalOriginal <= 0 || input.VolumeTotalOriginal > instrument->field.MaxLimitOrderVolume)
        return simfront::kBadVolume;
    // The negated test also refuses a price that is NaN.
    if (!(input.LimitPrice > 0) ||
        (input.Direction != simfront::kDirectionBuy && input.Direction != simfront::kDirectionSell))
        return simfront::kBadPrice;
    if (m_options.strict && input.OrderPriceType != simfront::kPriceTypeLimit)
        return simfront::kBadPriceType;
    double price = 0;
    if (input.Direction == simfront::kDirectionBuy && input.LimitPrice >= instrument->ask)
        price = instrument->ask;
    else if (input.Direction == simfront::kDirectionSell && input.LimitPrice <= instrument->bid)
        price = instrument->bid;
    // The order's numbers, and its trade's when it fills: each below the
    // limit of its type, or the order is not taken (a journal that holds a
    // number at the limit would not be opened again).
    const bool fills = price > 0;
    // An order that fills uses two sequence numbers, its own and its trade's, so m_sequence + 1
    // must stay below INT32_MAX as well.
    if (m_nextOrderSysId >= INT32_MAX || m_sequence + (fills ? 1 : 0) >= INT32_MAX ||
        (fills && m_nextTradeId >= INT32_MAX))
        return simfront::kNumbersUsedUp;
    *fillPrice = price;
    return {0, "", ""};
}

// Builds the accepted order from the input, gives it the next OrderSysID and SequenceNo, and
// stores it. The caller holds m_mutex, and the returned pointer is valid only until the book next
// changes.
CZEBOrderField* CSimTradingFront::PlaceOrder(const CZEBInputOrderField& input, int32_t requestId, int connection,
                                             const std::string& user)
{
    CZEBOrderField order;
    memset(&order, 0, sizeof(order));
    SetText(order.BrokerID, Text(input.BrokerID));
    SetText(order.InvestorID, Text(input.InvestorID));
    SetText(order.InstrumentID, Text(input.InstrumentID));
    SetText(order.OrderRef, Text(input.OrderRef));
    SetText(order.UserID, Text(input.UserID));
    order.OrderPriceType = input.OrderPriceType;
    order.Direction = input.Direction;
    memcpy(order.CombOffsetFlag, input.CombOffsetFlag, sizeof(order.CombOffsetFlag));
    memcpy(order.CombHedgeFlag, input.CombHedgeFlag, sizeof(order.CombHedgeFlag));
    order.LimitPrice = input.LimitPrice;
    order.VolumeTotalOriginal = input.VolumeTotalOriginal;
    order.TimeCondition = input.TimeCondition;
    order.VolumeCondition = input.VolumeCondition;
    order.ContingentCondition = input.ContingentCondition;
    order.ForceCloseReason = input.ForceCloseReason;
    order.RequestID = requestId;
    SetText(order.ExchangeID, simfront::kExchange);
    SetText(order.ExchangeInstID, Text(input.InstrumentID));
    SetText(order.TradingDay, m_options.tradingDay);
    SetText(order.OrderSysID, std::to_string(m_nextOrderSysId++));
    // The local id is the same number as OrderSysID.
    SetText(order.OrderLocalID, Text(order.OrderSysID));
    order.OrderSubmitStatus = simfront::kSubmitAccepted;
    order.OrderStatus = simfront::kStatusQueueing;
    order.VolumeTotal = input.VolumeTotalOriginal;
    SetText(order.InsertDate, m_options.tradingDay);
    SetText(order.InsertTime, Now());
    order.FrontID = kFrontId;
    order.SessionID = SessionOf(connection);
    order.SequenceNo = static_cast<int32_t>(m_sequence++);
    SetText(order.StatusMsg, simfront::kTextQueueing);
    // Trimmed in batches, so that a long run reuses the same memory.
    const size_t keep = m_options.history;
    if (keep > 0 && m_orders.Size() >= 2 * keep)
        m_orders.KeepNewest(keep - 1);
    return m_orders.Put(order, user);
}

// Under m_mutex it checks the order, places it, fills it when it can, and packs every return.
// Outside the lock it answers, journals and publishes. returns holds one return for a queued order
// and three for one that fills.
void CSimTradingFront::InsertOrder(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBInputOrderField input;
    Unpack(g_CZEBInputOrderFieldDescribe, request, &input);
    Log("recv conn=%d ReqInputOrder req=%d ref=%s instrument=%s dir=%c price=%.4f volume=%d", connection,
        request.requestId, Text(input.OrderRef).c_str(), Text(input.InstrumentID).c_str(),
        input.Direction ? input.Direction : '?', input.LimitPrice, input.VolumeTotalOriginal);
    const std::string inputRow = Pack(g_CZEBInputOrderFieldDescribe, input);
    const uint16_t inputFid = g_CZEBInputOrderFieldDescribe.GetFieldID();
    const uint16_t orderFid = g_CZEBOrderFieldDescribe.GetFieldID();

    std::string user;
    simfront::TError error = {0, "", ""};
    // The order's returns: its acceptance and, when it fills at once, its
    // trade and its final state. They are one step: a restart finds all of
    // them or none.
    std::vector<TTestPackage> returns;
    std::string sysId;
    CZEBTradeField trade;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        user = UserOf(connection);
        double fillPrice = 0;
        error = CheckOrder(connection, input, &fillPrice);
        if (error.id == 0) {
            CZEBOrderField* order = PlaceOrder(input, request.requestId, connection, user);
            sysId = Text(order->OrderSysID);
            returns.push_back(MakeReturn(TID_RtnOrder, orderFid, Pack(g_CZEBOrderFieldDescribe, *order)));
            if (fillPrice > 0) {
                // Fill changes the stored order in place, so the third return carries the
                // all-traded state.
                trade = Fill(order, fillPrice);
                returns.push_back(MakeReturn(TID_RtnTrade, g_CZEBTradeFieldDescribe.GetFieldID(),
                                             Pack(g_CZEBTradeFieldDescribe, trade)));
                returns.push_back(MakeReturn(TID_RtnOrder, orderFid, Pack(g_CZEBOrderFieldDescribe, *order)));
            }
        }
    }
    if (error.id != 0) {
        Answer(front, connection, TOPIC_DIALOG, TID_RspInputOrder, request.requestId, inputFid, {inputRow}, error.id,
               error.message);
        // An order refused for want of numbers leaves nothing in the
        // journal: the answer alone says so.
        if (user.empty() || error.id == simfront::kNumbersUsedUp.id)
            return;
        std::string info = RspInfo(error.id, error.message);
        if (Return(user, TID_ErrRtnInputOrder, inputFid, inputRow, &info))
            Log("send ErrRtnInputOrder ref=%s error=%d %s user=%s", Text(input.OrderRef).c_str(), error.id,
                error.message, user.c_str());
        return;
    }
    if (!Accept(front, connection, TID_RspInputOrder, request.requestId, inputFid, inputRow, user, returns))
        return;
    Log("send RtnOrder sys=%s status=3 queueing user=%s", sysId.c_str(), user.c_str());
    // Only one return means the order is queueing and there is no trade to log.
    if (returns.size() == 1)
        return;
    Log("send RtnTrade trade=%s sys=%s price=%.4f volume=%d user=%s", Text(trade.TradeID).c_str(), sysId.c_str(),
        trade.Price, trade.Volume, user.c_str());
    Log("send RtnOrder sys=%s status=0 all traded user=%s", sysId.c_str(), user.c_str());
}

// Fills the order's whole remaining volume in one trade, which takes the sequence number after the
// order's own. Offset and hedge flags that are empty default to open and speculation. ApplyTrade
// then changes the account and positions.
CZEBTradeField CSimTradingFront::Fill(CZEBOrderField* order, double price)
{
    CZEBTradeField trade;
    memset(&trade, 0, sizeof(trade));
    SetText(trade.BrokerID, Text(order->BrokerID));
    SetText(trade.InvestorID, Text(order->InvestorID));
    SetText(trade.InstrumentID, Text(order->InstrumentID));
    SetText(trade.OrderRef, Text(order->OrderRef));
    SetText(trade.UserID, Text(order->UserID));
    SetText(trade.ExchangeID, simfront::kExchange);
    SetText(trade.TradeID, std::to_string(m_nextTradeId++));
    trade.Direction = order->Direction;
    SetText(trade.OrderSysID, Text(order->OrderSysID));
    SetText(trade.ExchangeInstID, Text(order->InstrumentID));
    trade.OffsetFlag = order->CombOffsetFlag[0] != 0 ? order->CombOffsetFlag[0] : simfront::kOffsetOpen;
    trade.HedgeFlag = order->CombHedgeFlag[0] != 0 ? order->CombHedgeFlag[0] : simfront::kHedgeSpeculation;
    trade.Price = price;
    trade.Volume = order->VolumeTotal;
    SetText(trade.TradeDate, m_options.tradingDay);
    SetText(trade.TradeTime, Now());
    SetText(trade.OrderLocalID, Text(order->OrderLocalID));
    SetText(trade.TradingDay, m_options.tradingDay);
    trade.SequenceNo = static_cast<int32_t>(m_sequence++);
    ApplyTrade(trade);

    order->VolumeTraded += trade.Volume;
    order->VolumeTotal = 0;
    order->OrderStatus = simfront::kStatusAllTraded;
    SetText(order->UpdateTime, Now());
    SetText(order->StatusMsg, simfront::kTextAllTraded);
    return trade;
}

// Records the trade and changes the shared account and positions. Replay uses it too, so a restart
// rebuilds the same state. The amount is price times volume times the multiple: buying 2 of
// 10007001 at 0.1510 gives 0.151 * 2 * 10000 = 3020, taken off Available.
void CSimTradingFront::ApplyTrade(const CZEBTradeField& trade)
{
    m_trades.push_back(trade);
    const TInstrument* instrument = FindInstrument(trade.InstrumentID);
    double multiple = instrument != nullptr ? instrument->field.VolumeMultiple : 1;
    double amount = trade.Price * trade.Volume * multiple;
    if (trade.Direction == simfront::kDirectionBuy)
        m_account.Available -= amount;
    else
        m_account.Available += amount;
    // Balance follows Available exactly.
    m_account.Balance = m_account.Available;
    const char posiDirection = trade.Direction == simfront::kDirectionBuy ? simfront::kPosiLong : simfront::kPosiShort;
    // Keyed by instrument and direction, so a sell adds to a short position and never reduces a
    // long one.
    std::string key = Text(trade.InstrumentID) + "/" + posiDirection;
    CZEBInvestorPositionField& position = m_positions[key];
    // A new map entry has an empty InstrumentID, which marks it for filling in.
    if (position.InstrumentID[0] == 0) {
        memset(&position, 0, sizeof(position));
        SetText(position.InstrumentID, Text(trade.InstrumentID));
        SetText(position.BrokerID, Text(trade.BrokerID));
        SetText(position.InvestorID, Text(trade.InvestorID));
        position.PosiDirection = posiDirection;
        position.HedgeFlag = trade.HedgeFlag;
        position.PositionDate = simfront::kPositionToday;
        SetText(position.TradingDay, m_options.tradingDay);
        SetText(position.ExchangeID, simfront::kExchange);
    }
    position.Position += trade.Volume;
    position.TodayPosition += trade.Volume;
    position.OpenVolume += trade.Volume;
    position.OpenAmount += amount;
    position.PositionCost += amount;
    position.OpenCost += amount;
}

namespace {
// The number a text of the front's numbering begins with (0 when none; a
// number beyond int64_t's range as its highest or lowest value).
int64_t NumberOf(const std::string& text)
{
    // strtoll reads the leading digits: "42x" gives 42 and "" gives 0. A number beyond long long's
    // range gives its highest or lowest value.
    char* end = nullptr;
    const long long n = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    return n;
}

// The number of a quote's QuoteSysID ("Q" and the number; 0 for another
// form).
int64_t QuoteNumberOf(const CZEBQuoteField& quote)
{
    // "Q17" gives 17.
    return quote.QuoteSysID[0] == 'Q' ? NumberOf(Text(quote.QuoteSysID).substr(1)) : 0;
}
} // namespace

// Returns the name and text of the first number in a return that is at or beyond INT32_MAX, such
// as "SequenceNo 2147483647". It returns an empty string when every number is below the limit, and
// for a return of another kind or one that does not unpack.
std::string CSimTradingFront::NumberAtTheLimit(const TTestPackage& p)
{
    struct TNumber
    {
        const char* name;
        int64_t value;
        std::string text;
    };
    std::vector<TNumber> numbers;
    CZEBOrderField order;
    CZEBTradeField trade;
    CZEBQuoteField quote;
    if (p.tid == TID_RtnOrder && Unpack(g_CZEBOrderFieldDescribe, p, &order))
        numbers = {{"OrderSysID", NumberOf(Text(order.OrderSysID)), Text(order.OrderSysID)},
                   {"SequenceNo", order.SequenceNo, std::to_string(order.SequenceNo)},
                   {"SessionID", order.SessionID, std::to_string(order.SessionID)}};
    else if (p.tid == TID_RtnTrade && Unpack(g_CZEBTradeFieldDescribe, p, &trade))
        numbers = {{"TradeID", NumberOf(Text(trade.TradeID)), Text(trade.TradeID)},
                   {"SequenceNo", trade.SequenceNo, std::to_string(trade.SequenceNo)}};
    else if (p.tid == TID_RtnQuote && Unpack(g_CZEBQuoteFieldDescribe, p, &quote))
        numbers = {{"QuoteSysID", QuoteNumberOf(quote), Text(quote.QuoteSysID)},
                   {"SessionID", quote.SessionID, std::to_string(quote.SessionID)}};
    for (const TNumber& number : numbers)
        if (number.value >= INT32_MAX)
            return std::string(number.name) + " " + number.text;
    return std::string();
}

// Rebuilds state from one journaled return: orders go into the book, trades into the account and
// positions, and each counter moves past the highest number seen.
void CSimTradingFront::Replay(const TTestPackage& p, const std::string& user)
{
    // Numbers in the returns continue after the highest one replayed (each
    // below INT32_MAX: Start has refused a journal with one at the limit).
    auto follow = [](int64_t* next, int64_t number) {
        // Numbers at the limit are skipped; an OrderSysID of "41" makes the next one at least 42.
        if (number < INT32_MAX)
            *next = std::max(*next, number + 1);
    };
    switch (p.tid) {
    case TID_RtnOrder: {
        CZEBOrderField order;
        if (!Unpack(g_CZEBOrderFieldDescribe, p, &order))
            return;
        // Put replaces an order of the same OrderSysID, so a later return of that order, filled or
        // cancelled, leaves its latest state.
        m_orders.Put(order, user);
        follow(&m_nextOrderSysId, NumberOf(Text(order.OrderSysID)));
        m_highestSession = std::max<int64_t>(m_highestSession, order.SessionID);
        follow(&m_sequence, order.SequenceNo);
        return;
    }
    case TID_RtnTrade: {
        CZEBTradeField trade;
        if (!Unpack(g_CZEBTradeFieldDescribe, p, &trade))
            return;
        ApplyTrade(trade);
        follow(&m_nextTradeId, NumberOf(Text(trade.TradeID)));
        follow(&m_sequence, trade.SequenceNo);
        return;
    }
    case TID_RtnQuote: {
        CZEBQuoteField quote;
        if (!Unpack(g_CZEBQuoteFieldDescribe, p, &quote))
            return;
        follow(&m_nextQuoteSysId, QuoteNumberOf(quote));
        m_highestSession = std::max<int64_t>(m_highestSession, quote.SessionID);
        return;
    }
    default:
        return;
    }
}

// Cancels a queueing order of the caller's own user. The order is found by OrderSysID when one is
// given, otherwise by OrderRef within the given front and session. The cancelled copy is packed
// under m_mutex, and the book is changed only inside kept, once the journal holds it.
void CSimTradingFront::ActOnOrder(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBInputOrderActionField action;
    Unpack(g_CZEBInputOrderActionFieldDescribe, request, &action);
    Log("recv conn=%d ReqInputOrderAction req=%d sys=%s ref=%s flag=%c", connection, request.requestId,
        Text(action.OrderSysID).c_str(), Text(action.OrderRef).c_str(), action.ActionFlag ? action.ActionFlag : '?');
    const std::string actionRow = Pack(g_CZEBInputOrderActionFieldDescribe, action);
    const uint16_t actionFid = g_CZEBInputOrderActionFieldDescribe.GetFieldID();

    std::string user;
    simfront::TError error = {0, "", ""};
    std::string orderRow;
    std::string sysId;
    CZEBOrderField cancelled;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        user = UserOf(connection);
        CZEBOrderField* order = action.OrderSysID[0] != 0
                                    ? m_orders.Find(action.OrderSysID)
                                    : m_orders.FindByRef(action.OrderRef, action.FrontID, action.SessionID);
        // Users are kept apart: another user's order is not found, whatever
        // its state.
        if (order == nullptr || m_orders.UserOf(order) != user) {
            error = simfront::kOrderNotFound;
        } else if (order->OrderStatus != simfront::kStatusQueueing) {
            error = simfront::kOrderFinished;
        } else {
            // The book keeps the order queueing until the journal holds it
            // cancelled: a cancel the journal refuses (32) leaves it as the
            // journal has it, for a query under way as well.
            cancelled = *order;
            // Only the copy changes here; the stored order stays queueing until kept runs.
            cancelled.OrderStatus = simfront::kStatusCancelled;
            SetText(cancelled.CancelTime, Now());
            SetText(cancelled.StatusMsg, simfront::kTextCancelled);
            orderRow = Pack(g_CZEBOrderFieldDescribe, cancelled);
            sysId = Text(cancelled.OrderSysID);
        }
    }
    if (error.id != 0) {
        Answer(front, connection, TOPIC_DIALOG, TID_RspInputOrderAction, request.requestId, actionFid, {actionRow},
               error.id, error.message);
        if (user.empty())
            return;
        // The failed action returns to the user's private topic with the request's identifying
        // fields and its flag.
        CZEBOrderActionField failed;
        memset(&failed, 0, sizeof(failed));
        SetText(failed.BrokerID, Text(action.BrokerID));
        SetText(failed.InvestorID, Text(action.InvestorID));
        SetText(failed.OrderRef, Text(action.OrderRef));
        SetText(failed.OrderSysID, Text(action.OrderSysID));
        SetText(failed.InstrumentID, Text(action.InstrumentID));
        failed.ActionFlag = action.ActionFlag;
        std::string info = RspInfo(error.id, error.message);
        if (Return(user, TID_ErrRtnOrderAction, g_CZEBOrderActionFieldDescribe.GetFieldID(),
                   Pack(g_CZEBOrderActionFieldDescribe, failed), &info))
            Log("send ErrRtnOrderAction error=%d %s user=%s", error.id, error.message, user.c_str());
        return;
    }
    // Requests are handled on the front's thread alone: the order is still
    // in the book, as it was.
    if (Accept(front, connection, TID_RspInputOrderAction, request.requestId, actionFid, actionRow, user,
               {MakeReturn(TID_RtnOrder, g_CZEBOrderFieldDescribe.GetFieldID(), orderRow)}, [this, &cancelled] {
                   // Looked up again by OrderSysID under m_mutex instead of reusing the earlier
                   // pointer.
                   if (CZEBOrderField* order = m_orders.Find(cancelled.OrderSysID))
                       *order = cancelled;
               }))
        Log("send RtnOrder sys=%s status=5 cancelled user=%s", sysId.c_str(), user.c_str());
}

// Checks the quote, numbers it "Q" plus the next number, and journals and publishes its return.
// Quotes are not stored in a book. A refused quote is answered only, with no error return.
void CSimTradingFront::InsertQuote(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBInputQuoteField input;
    Unpack(g_CZEBInputQuoteFieldDescribe, request, &input);
    Log("recv conn=%d ReqInputQuote req=%d ref=%s instrument=%s bid=%.4f ask=%.4f", connection, request.requestId,
        Text(input.QuoteRef).c_str(), Text(input.InstrumentID).c_str(), input.BidPrice, input.AskPrice);
    const std::string inputRow = Pack(g_CZEBInputQuoteFieldDescribe, input);
    const uint16_t inputFid = g_CZEBInputQuoteFieldDescribe.GetFieldID();
    std::string user;
    simfront::TError error = {0, "", ""};
    std::string quoteRow;
    std::string sysId;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const TInstrument* instrument = FindInstrument(input.InstrumentID);
        user = UserOf(connection);
        // Both volumes must be positive and the ask must be above the bid, on an instrument that
        // exists.
        const bool ok =
            instrument != nullptr && input.AskVolume > 0 && input.BidVolume > 0 && input.AskPrice > input.BidPrice;
        // The quote's number below the limit of its type, as an order's.
        if (!ok)
            error = simfront::kBadQuote;
        else if (m_nextQuoteSysId >= INT32_MAX)
            error = simfront::kNumbersUsedUp;
        else {
            CZEBQuoteField quote;
            memset(&quote, 0, sizeof(quote));
            SetText(quote.BrokerID, Text(input.BrokerID));
            SetText(quote.InvestorID, Text(input.InvestorID));
            SetText(quote.InstrumentID, Text(input.InstrumentID));
            SetText(quote.QuoteRef, Text(input.QuoteRef));
            SetText(quote.UserID, Text(input.UserID));
            quote.AskPrice = input.AskPrice;
            quote.BidPrice = input.BidPrice;
            quote.AskVolume = input.AskVolume;
            quote.BidVolume = input.BidVolume;
            quote.RequestID = request.requestId;
            SetText(quote.ExchangeID, simfront::kExchange);
            SetText(quote.TradingDay, m_options.tradingDay);
            SetText(quote.QuoteSysID, "Q" + std::to_string(m_nextQuoteSysId++));
            SetText(quote.InsertDate, m_options.tradingDay);
            SetText(quote.InsertTime, Now());
            quote.OrderSubmitStatus = simfront::kSubmitAccepted;
            quote.QuoteStatus = simfront::kStatusQueueing;
            quote.FrontID = kFrontId;
            quote.SessionID = SessionOf(connection);
            SetText(quote.StatusMsg, simfront::kTextQuoteAccepted);
            quoteRow = Pack(g_CZEBQuoteFieldDescribe, quote);
            sysId = Text(quote.QuoteSysID);
        }
    }
    if (error.id != 0) {
        Answer(front, connection, TOPIC_DIALOG, TID_RspInputQuote, request.requestId, inputFid, {inputRow}, error.id,
               error.message);
        return;
    }
    if (Accept(front, connection, TID_RspInputQuote, request.requestId, inputFid, inputRow, user,
               {MakeReturn(TID_RtnQuote, g_CZEBQuoteFieldDescribe.GetFieldID(), quoteRow)}))
        Log("send RtnQuote sys=%s user=%s", sysId.c_str(), user.c_str());
}

// Answers every quote action with success and echoes the action; no quote state changes.
void CSimTradingFront::ActOnQuote(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBInputQuoteActionField action;
    Unpack(g_CZEBInputQuoteActionFieldDescribe, request, &action);
    Log("recv conn=%d ReqInputQuoteAction req=%d", connection, request.requestId);
    Answer(front, connection, TOPIC_DIALOG, TID_RspInputQuoteAction, request.requestId,
           g_CZEBInputQuoteActionFieldDescribe.GetFieldID(), {Pack(g_CZEBInputQuoteActionFieldDescribe, action)}, 0,
           "");
}

void CSimTradingFront::AnswerInstruments(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBQryInstrumentField query;
    Unpack(g_CZEBQryInstrumentFieldDescribe, request, &query);
    Log("recv conn=%d ReqQryInstrument req=%d instrument=%s", connection, request.requestId,
        Text(query.InstrumentID).c_str());
    std::vector<std::string> rows;
    // An empty InstrumentID in the query selects every instrument.
    for (const TInstrument& i : m_instruments)
        if (query.InstrumentID[0] == 0 || Text(query.InstrumentID) == Text(i.field.InstrumentID))
            rows.push_back(Pack(g_CZEBInstrumentFieldDescribe, i.field));
    Answer(front, connection, TOPIC_QUERY, TID_RspQryInstrument, request.requestId,
           g_CZEBInstrumentFieldDescribe.GetFieldID(), rows, 0, "");
}

void CSimTradingFront::AnswerAccount(CTestFront* front, int connection, const TTestPackage& request)
{
    Log("recv conn=%d ReqQryTradingAccount req=%d", connection, request.requestId);
    std::string row;
    {
        // Packed under m_mutex, so the row never shows half of a trade.
        std::lock_guard<std::mutex> guard(m_mutex);
        row = Pack(g_CZEBTradingAccountFieldDescribe, m_account);
    }
    Answer(front, connection, TOPIC_QUERY, TID_RspQryTradingAccount, request.requestId,
           g_CZEBTradingAccountFieldDescribe.GetFieldID(), {row}, 0, "");
}

void CSimTradingFront::AnswerPositions(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBQryInvestorPositionField query;
    Unpack(g_CZEBQryInvestorPositionFieldDescribe, request, &query);
    Log("recv conn=%d ReqQryInvestorPosition req=%d instrument=%s", connection, request.requestId,
        Text(query.InstrumentID).c_str());
    std::vector<std::string> rows;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Packed under m_mutex; with no positions the answer still goes out as one package with no
        // rows.
        for (const auto& p : m_positions)
            if (query.InstrumentID[0] == 0 || Text(query.InstrumentID) == Text(p.second.InstrumentID))
                rows.push_back(Pack(g_CZEBInvestorPositionFieldDescribe, p.second));
    }
    Answer(front, connection, TOPIC_QUERY, TID_RspQryInvestorPosition, request.requestId,
           g_CZEBInvestorPositionFieldDescribe.GetFieldID(), rows, 0, "");
}

namespace {
// Whether a row is of the instrument the query names (every row is when it
// names none).
template <class TQuery, class TRow>
bool Matches(const TQuery& query, const TRow& row)
{
    return query.InstrumentID[0] == 0 || Text(query.InstrumentID) == Text(row.InstrumentID);
}
} // namespace

// The range of numbers from Dropped() up to Dropped() + Size() at the time of the query is fixed
// here; orders added later are not part of the answer. Each call of the row source packs the next
// matching order still in the book, running under m_mutex inside AnswerAsTaken.
void CSimTradingFront::AnswerOrders(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBQryOrderField query;
    Unpack(g_CZEBQryOrderFieldDescribe, request, &query);
    Log("recv conn=%d ReqQryOrder req=%d instrument=%s", connection, request.requestId,
        Text(query.InstrumentID).c_str());
    // The orders of the day as of the query: the book only appends orders
    // (and, with a history, forgets the oldest), so their numbers since
    // the start up to the count now name them; each row is packed as the
    // client takes it, in its state then. An order forgotten meanwhile
    // (the history kept) is left out.
    size_t next;
    size_t end;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        next = m_orders.Dropped();
        end = next + m_orders.Size();
    }
    AnswerAsTaken(front, connection, TID_RspQryOrder, request.requestId, g_CZEBOrderFieldDescribe.GetFieldID(),
                  [this, query, next, end](std::string* row) mutable {
                      // Skips numbers forgotten since the last row: if KeepNewest has since moved
                      // Dropped() from 0 to 3, the next number tried is 3.
                      next = std::max(next, m_orders.Dropped());
                      for (; next < end; ++next) {
                          const CZEBOrderField* order = m_orders.At(next);
                          if (order == nullptr)
                              return false;
                          if (Matches(query, *order)) {
                              *row = Pack(g_CZEBOrderFieldDescribe, *order);
                              // The return skips the loop's own increment, so next moves past this
                              // order here.
                              ++next;
                              return true;
                          }
                      }
                      return false;
                  });
}

// Answers the trades from the first up to the count at the time of the query, packing each
// matching one as the client takes it.
void CSimTradingFront::AnswerTrades(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBQryTradeField query;
    Unpack(g_CZEBQryTradeFieldDescribe, request, &query);
    Log("recv conn=%d ReqQryTrade req=%d instrument=%s", connection, request.requestId,
        Text(query.InstrumentID).c_str());
    // The trades of the day as of the query: they are only ever appended.
    size_t end;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        end = m_trades.size();
    }
    AnswerAsTaken(front, connection, TID_RspQryTrade, request.requestId, g_CZEBTradeFieldDescribe.GetFieldID(),
                  [this, query, next = size_t(0), end](std::string* row) mutable {
                      // Also bounded by the current size, so an index past the vector's end is
                      // never read.
                      for (; next < end && next < m_trades.size(); ++next)
                          if (Matches(query, m_trades[next])) {
                              *row = Pack(g_CZEBTradeFieldDescribe, m_trades[next++]);
                              return true;
                          }
                      return false;
                  });
}
