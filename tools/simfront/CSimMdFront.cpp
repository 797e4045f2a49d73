/*
 * Serves market-data subscriptions for a fixed instrument table on top of CTestMdFront. The
 * constructor builds the front's options and installs OnRequest as the trading front's extra
 * request hook; OnRequest answers the four subscription TIDs through Answer, leaves login-like
 * TIDs to the trading front and refuses the rest. Answer keeps streamed subscriptions per
 * connection in m_subscriptions under m_mutex and sends a full record for each new one. Tick walks
 * that map under the front's lock and sends an UpdatePackage for each instrument. Update times
 * come from clockMs, measured from the value Start takes.
 */
#include "tools/simfront/CSimMdFront.h"

#include "tools/simfront/OwnFieldsAnswer.h"
#include "tools/simfront/SimFrontErrors.h"
#include "tools/simfront/UnservedAnswer.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/UserMessageTids.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>

using testfront::kAnswerBytes;
using testfront::Pack;
using testfront::RspInfo;
using testfront::SetText;
using testfront::Text;

namespace {
// A linear lookup by exact id; null for an id outside Instruments(), which Answer takes as a
// refusal.
const TSimMdInstrument* Find(const std::string& id)
{
    for (const TSimMdInstrument& i : CSimMdFront::Instruments())
        if (id == i.id)
            return &i;
    return nullptr;
}
} // namespace

const std::vector<TSimMdInstrument>& CSimMdFront::Instruments()
{
    // A function-local static is built once and initialised safely on first use, so Instruments
    // can be called on any thread.
    static const std::vector<TSimMdInstrument> kInstruments = {
        {"IO2409-C-3600", "CFFEX", 120.0, 0.2}, {"IO2409-P-3600", "CFFEX", 95.0, 0.2},
        {"IO2409-C-3700", "CFFEX", 70.0, 0.2},  {"IO2409-P-3700", "CFFEX", 148.0, 0.2},
        {"10007001", "SSE", 0.1505, 0.0001},    {"10007002", "SSE", 0.0485, 0.0001},
        {"510050", "SSE", 2.601, 0.001},
    };
    return kInstruments;
}

std::string CSimMdFront::DescribeInstruments()
{
    std::string text;
    for (const TSimMdInstrument& i : Instruments()) {
        // snprintf cuts a line that would pass 128 bytes rather than overflowing the buffer.
        char line[128];
        snprintf(line, sizeof(line), "  %-14s %-6s pre-settlement %-8g tick %g\n", i.id, i.exchange, i.preSettlement,
                 i.tick);
        text += line;
    }
    return text;
}

CSimMdFront::CSimMdFront(const TSimMdFrontOptions& options, FILE* log)
    : m_options(options), m_log(log), m_front(
                                          [&options] {
                                              TTestFrontOptions o;
                                              o.port = options.port;
                                              o.ipv6 = options.ipv6;
                                              // A request is never echoed, nor kept
                                              // beyond a few for tests.
                                              o.echoUnscripted = false;
                                              o.requestHistory = kRecordsKept;
                                              o.maxQueuedBytes = options.maxQueuedBytes;
                                              o.unreadCutOffMs = options.unreadCutOffMs;
                                              return o;
                                          }(),
                                          [&options] {
                                              TTradingFrontOptions o;
                                              o.tradingDay = options.tradingDay;
                                              o.recordHistory = kRecordsKept;
                                              return o;
                                          }())
{
    // Filled in here, so UpdateTime can always call clockMs without checking it.
    if (!m_options.clockMs)
        m_options.clockMs = [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        };
    m_front.GetTradingFront()->SetExtraRequestHook(
        [this](CTestFront* front, int connection, const TTestPackage& request) {
            return OnRequest(front, connection, request);
        });
    // Every cut-off client gets a log line with the reason text from TCutOff.
    m_front.GetFront()->SetCutOffHook([this](CTestFront*, int connection, const CTestFront::TCutOff& cutOff) {
        Log("cut off conn=%d: %s", connection, cutOff.Text().c_str());
    });
}

CSimMdFront::~CSimMdFront()
{
    // Only the front is stopped here; m_log is destroyed after m_front, so the front's threads can
    // log until it stops.
    m_front.Stop();
}

bool CSimMdFront::Start()
{
    // Taken before the front listens, so no record's update time comes before 09:30:00.
    m_startMs = m_options.clockMs();
    return m_front.Start();
}

void CSimMdFront::Stop()
{
    m_front.Stop();
    // The front stops first: its threads may still queue lines, which the log's Stop then writes.
    m_log.Stop();
}

std::string CSimMdFront::GetStartError()
{
    return m_front.GetFront()->GetStartError();
}

void CSimMdFront::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    m_log.LineV(format, args);
    va_end(args);
}

std::string CSimMdFront::UpdateTime(int32_t* millisec) const
{
    // 09:30:00.000 in milliseconds since midnight; kLastMs is 23:59:59.999. Example: 5,250 ms
    // after Start gives 34,205,250 ms, formatted "09:30:05" with millisec 250.
    const int64_t kOpenMs = (9 * 3600 + 30 * 60) * 1000LL;
    const int64_t kLastMs = 24 * 3600 * 1000LL - 1;
    // Clamped at zero for a clock reading below m_startMs, so the time never goes before the open.
    const int64_t passed = std::max<int64_t>(0, m_options.clockMs() - m_startMs);
    const int64_t ms = std::min(kOpenMs + passed, kLastMs);
    const int64_t seconds = ms / 1000;
    char text[16];
    snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    *millisec = static_cast<int32_t>(ms % 1000);
    return text;
}

bool CSimMdFront::OnRequest(CTestFront* front, int connection, const TTestPackage& request)
{
    // True means handled here; false leaves the request to the trading front.
    switch (request.tid) {
    case TID_SubscribeMarketData:
        Answer(front, connection, request, true, true);
        return true;
    case TID_UnsubscribeMarketData:
        Answer(front, connection, request, false, true);
        return true;
    case TID_SubscribeSpecificInstrument:
        Answer(front, connection, request, true, false);
        return true;
    case TID_UnsubscribeSpecificInstrument:
        Answer(front, connection, request, false, false);
        return true;
    case TID_ReqApiHandshake:
    case TID_ReqVerifyApiKey:
    case TID_ReqAuthenticate:
    case TID_ReqUserLogin:
    case TID_SubmitUserSystemInfo:
        return false; // the trading front's
    case TID_MulticastGroupReport:
        return true; // a notice: no answer
    case TID_ReqUserLogout:
        // Answered with the request's own fields; subscriptions are left as they are.
        front->SendTo(connection, simfront::OwnFieldsAnswer(request));
        return true;
    default: {
        // Refused to the requester alone: nothing of a client's reaches
        // a topic.
        Log("refuse conn=%d TID=0x%X: %d %s", connection, request.tid, simfront::kUnsupportedRequest.id,
            simfront::kUnsupportedRequest.message);
        // In the form of the request's own answer, as the trading front's
        // refusal (this front's answers follow no topic).
        const simfront::TUnservedAnswer form = simfront::UnservedAnswer(request);
        TTestPackage answer;
        answer.tid = form.tid;
        answer.requestId = request.requestId;
        answer.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(),
                   RspInfo(simfront::kUnsupportedRequest.id, simfront::kUnsupportedRequest.message));
        for (const std::string& row : form.rows)
            answer.Add(form.fid, row);
        front->SendTo(connection, answer);
        return true;
    }
    }
}

// Groups the request's entries into runs, sends one chained answer per run, then logs every entry
// and updates m_subscriptions for streamed ones.
void CSimMdFront::Answer(CTestFront* front, int connection, const TTestPackage& request, bool subscribe, bool stream)
{
    const CFieldDescribe& describe = g_CZEBSpecificInstrumentFieldDescribe;
    // Runs of entries alike (all taken or all refused) share an answer
    // package, since its response information speaks for every entry.
    struct TRun
    {
        const TSimMdInstrument* instrument; // null: refused
        std::vector<std::string> ids;
    };
    std::vector<TRun> runs;
    size_t bytes = 0;
    for (const TTestField& f : request.fields) {
        if (f.fid != describe.GetFieldID())
            continue;
        CZEBSpecificInstrumentField entry;
        memset(&entry, 0, sizeof(entry));
        describe.Unpack(&entry, f.data.data(), static_cast<int>(f.data.size()));
        const std::string id = Text(entry.InstrumentID);
        const TSimMdInstrument* instrument = Find(id);
        // Each entry counts its stream size plus 4 bytes toward kAnswerBytes, and a new run starts
        // before an answer would pass it.
        const size_t size = static_cast<size_t>(describe.GetStreamSize()) + 4;
        // Example: entries A, B (known), X (unknown), C (known) give runs [A,B], [X], [C], so
        // three answers, the middle one carrying kInstrumentNotFound.
        if (runs.empty() || (runs.back().instrument == nullptr) != (instrument == nullptr) ||
            bytes + size > kAnswerBytes) {
            runs.push_back(TRun{instrument, {}});
            bytes = 0;
        }
        runs.back().ids.push_back(id);
        bytes += size;
    }
    if (runs.empty())
        runs.push_back(TRun{nullptr, {}}); // an empty request: one empty answer, no error
    for (size_t r = 0; r < runs.size(); ++r) {
        // The empty run of an empty request has a null instrument but no ids, so it is answered
        // with error 0, not as a refusal.
        const bool refused = runs[r].instrument == nullptr && !runs[r].ids.empty();
        TTestPackage answer;
        // The answer's TID is the request's plus one, e.g. 0x4402 for 0x4401.
        answer.tid = request.tid + 1;
        answer.requestId = request.requestId;
        // 'C' continues the chain; 'L' marks the request's last answer.
        answer.chain = r + 1 < runs.size() ? 'C' : 'L';
        answer.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(),
                   RspInfo(refused ? simfront::kInstrumentNotFound.id : 0,
                           refused ? simfront::kInstrumentNotFound.message : ""));
        for (const std::string& id : runs[r].ids) {
            CZEBSpecificInstrumentField entry;
            memset(&entry, 0, sizeof(entry));
            SetText(entry.InstrumentID, id);
            answer.Add(describe.GetFieldID(), Pack(describe, entry));
        }
        front->SendTo(connection, answer);
    }

    // Logging and subscription changes follow all the answers, so each full record is sent after
    // the answer that takes its instrument.
    const char* what =
        subscribe ? (stream ? "subscribe" : "subscribe-specific") : (stream ? "unsubscribe" : "unsubscribe-specific");
    for (const TRun& run : runs)
        for (const std::string& id : run.ids) {
            if (run.instrument == nullptr) {
                Log("refuse %s %s: %d %s", what, id.c_str(), simfront::kInstrumentNotFound.id,
                    simfront::kInstrumentNotFound.message);
                continue;
            }
            Log("%s %s", what, id.c_str());
            // Specific-instrument entries are logged but never enter m_subscriptions, so Tick
            // sends them nothing.
            if (!stream)
                continue;
            const TSimMdInstrument* instrument = Find(id);
            bool added = false;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                // insert's second is false for a repeated subscription, so only a new one gets a
                // full record. Unsubscribing an id that was never subscribed erases nothing.
                if (subscribe)
                    added = m_subscriptions[connection].insert(id).second;
                else
                    m_subscriptions[connection].erase(id);
            }
            // Sent after m_mutex is released; instrument is not null here, since refused entries
            // were skipped above.
            if (added)
                front->SendTo(connection, CTestMdFront::DepthMarketDataPackage(FullRecord(*instrument)));
        }
}

// The limits are 10% either side of the pre-settlement price (120.0 gives about 132 and 108), and
// the last price starts at the pre-settlement price.
CZEBDepthMarketDataField CSimMdFront::FullRecord(const TSimMdInstrument& instrument) const
{
    CZEBDepthMarketDataField full;
    memset(&full, 0, sizeof(full));
    SetText(full.TradingDay, m_options.tradingDay);
    SetText(full.InstrumentID, instrument.id);
    SetText(full.ExchangeID, instrument.exchange);
    SetText(full.ExchangeInstID, instrument.id);
    full.PreSettlementPrice = instrument.preSettlement;
    full.UpperLimitPrice = instrument.preSettlement * 1.1;
    full.LowerLimitPrice = instrument.preSettlement * 0.9;
    full.LastPrice = instrument.preSettlement;
    SetText(full.UpdateTime, UpdateTime(&full.UpdateMillisec));
    SetText(full.ActionDay, m_options.tradingDay);
    return full;
}

void CSimMdFront::Tick()
{
    unsigned tick;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Ticks are numbered from 1 and each call counts, with or without subscribers, so prices
        // keep moving between subscriptions.
        tick = ++m_tick;
    }
    // The subscriptions are read and the updates go out under the front's
    // lock, taken before m_mutex as the front's thread takes them for a
    // request: an unsubscription is answered either before the
    // subscriptions are read here (and its instrument gets no update of
    // this tick) or after every update of this tick has been queued ahead
    // of its answer.
    CTestFront* front = m_front.GetFront();
    // Runs before the front's lock is taken, so requests are still handled while a test holds the
    // tick here.
    m_BeforeTickLocks.Run();
    front->RunLocked([&] {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (auto connection = m_subscriptions.begin(); connection != m_subscriptions.end();) {
                if (!front->IsConnected(connection->first)) {
                    // Connection numbers are never used again.
                    connection = m_subscriptions.erase(connection);
                    continue;
                }
                for (const std::string& id : connection->second)
                    front->SendTo(connection->first, UpdatePackage(*Find(id), tick));
                ++connection;
            }
        }
        // Still under the front's lock with every update of this tick queued, so no request's
        // answer can come before them.
        m_BeforeTickUnlocks.Run();
    });
}

TTestPackage CSimMdFront::UpdatePackage(const TSimMdInstrument& instrument, unsigned tick) const
{
    CZEBMarketDataUpdateTimeField time;
    memset(&time, 0, sizeof(time));
    SetText(time.InstrumentID, instrument.id);
    SetText(time.ExchangeID, instrument.exchange);
    SetText(time.UpdateTime, UpdateTime(&time.UpdateMillisec));
    SetText(time.ActionDay, m_options.tradingDay);
    CZEBMarketDataLastMatchField last;
    memset(&last, 0, sizeof(last));
    // The last price climbs tick % 20 steps and wraps. For 510050 at tick 23: 2.601 + 3 × 0.001 =
    // 2.604, bid 2.603 and ask 2.605.
    last.LastPrice = instrument.preSettlement + (tick % 20) * instrument.tick;
    // Volume grows by 3 per tick (69 at tick 23), and turnover is the last price times that
    // volume.
    last.Volume = static_cast<int32_t>(tick * 3);
    last.BigVolume = tick * 3;
    last.Turnover = last.LastPrice * last.Volume;
    CZEBMarketDataBestPriceField best;
    memset(&best, 0, sizeof(best));
    best.BidPrice1 = last.LastPrice - instrument.tick;
    best.BidVolume1 = 5;
    best.AskPrice1 = last.LastPrice + instrument.tick;
    best.AskVolume1 = 7;
    return CTestMdFront::DepthUpdatePackage(
        time, {{&g_CZEBMarketDataLastMatchFieldDescribe, &last}, {&g_CZEBMarketDataBestPriceFieldDescribe, &best}});
}
