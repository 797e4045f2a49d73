#ifndef KQ_SIMFRONT_CSIMMDFRONT_H
#define KQ_SIMFRONT_CSIMMDFRONT_H

// The simulated market-data front: the market-data test front (handshake,
// key verification, any login) with a small set of instruments behind it,
// for trying a market-data application on one machine.
//
// - Subscriptions (TID 0x4401) and unsubscriptions (0x4403) are answered
//   entry by entry, in request order, on the requesting connection: the
//   instruments of the data set are taken, any other is refused with
//   simfront::kInstrumentNotFound in the response information of its
//   answer; a request's answer packages are chained, the last marked last.
//   Subscriptions of specific instruments (0x4409, 0x440B) are answered the
//   same way; they stream nothing.
// - A connection gets one full depth record (TID 0xF101) for each
//   instrument it newly subscribes, and an incremental update (TID 0xF103:
//   update time, last match, best prices) at every Tick, until it
//   unsubscribes the instrument or goes: no update of it follows the
//   answer to its unsubscription.
// - A logout is answered and changes nothing; a request of any kind not
//   named here is refused (simfront::kUnsupportedRequest) to its
//   connection alone, in its own answer (UnservedAnswer.h).
// - A client that sends faster than the front answers waits: the front
//   reads none of its requests while it holds too much for it. One that
//   does not read what is sent to it is cut off (maxQueuedBytes); requests
//   are not kept.
// - Every subscription entry is logged in one line (written outside the
//   front's lock by CSimLog, the client's text escaped).
// - The update time of the records moves with the time passed since Start
//   (09:30:00 then), never backwards.
//
// Thread: Start, Stop, Tick and the test hooks' setters on the thread that
// owns the object (Tick reads the subscriptions and sends under the front's
// lock, which keeps it apart from the requests on the front's thread);
// GetAddress and Instruments on any thread.

#include "platform/CTestHook.h"
#include "tools/simfront/CSimLog.h"
#include "tools/testfront/CTestMdFront.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct TSimMdInstrument
{
    const char* id;
    const char* exchange;
    double preSettlement; // also the first last price
    double tick;          // the price moves by ticks
};

struct TSimMdFrontOptions
{
    int port = 0;
    bool ipv6 = false;
    std::string tradingDay = "20240910";
    // Milliseconds of a clock that only goes forward (the steady clock by
    // default; tests set their own). The update time is 09:30:00 at Start
    // plus the time passed since, and stays at 23:59:59.999 past the day.
    std::function<int64_t()> clockMs;
    // Bytes the front holds for a client that does not read before it cuts
    // the client off (with a log line). A quarter of it (at most 1 MiB) is
    // what it holds for a client before it reads no more of its requests;
    // one whose client then takes nothing for unreadCutOffMs is cut off as
    // well (TTestFrontOptions::maxQueuedBytes).
    size_t maxQueuedBytes = 16 * 1024 * 1024;
    int unreadCutOffMs = TTestFrontOptions::kUnreadCutOffMs;
};

class CSimMdFront
{
public:
    // Log lines go to log (stdout by default; CSimLog); null: no log.
    explicit CSimMdFront(const TSimMdFrontOptions& options, FILE* log = stdout);
    ~CSimMdFront();

    bool Start();
    // The system's reason when Start could not listen.
    std::string GetStartError();
    void Stop();
    std::string GetAddress() const { return m_front.GetAddress(); }
    CTestMdFront* GetMdFront() { return &m_front; }

    // Sends the next incremental update of every subscribed instrument to
    // the connections that subscribed it.
    void Tick();
    // Test hooks (CTestHook), set before Tick is called. BeforeTickLocks
    // runs in each Tick before it takes the front's lock, and before it
    // reads the subscriptions (requests are handled meanwhile);
    // BeforeTickUnlocks once it has read them and queued its updates, still
    // under the front's lock (no request is handled meanwhile). A test holds
    // the tick at either.
    void SetBeforeTickLocks(std::function<void()> step) { m_BeforeTickLocks.Set(std::move(step)); }
    void SetBeforeTickUnlocks(std::function<void()> step) { m_BeforeTickUnlocks.Set(std::move(step)); }

    // The data set, and the same as lines of text for a help page.
    static const std::vector<TSimMdInstrument>& Instruments();
    static std::string DescribeInstruments();

private:
    // Logins and the like kept for tests (a few: no feature reads them).
    static const size_t kRecordsKept = 16;

    bool OnRequest(CTestFront* front, int connection, const TTestPackage& request);
    void Answer(CTestFront* front, int connection, const TTestPackage& request, bool subscribe, bool stream);
    CZEBDepthMarketDataField FullRecord(const TSimMdInstrument& instrument) const;
    // The incremental update of an instrument at the tick of this number.
    TTestPackage UpdatePackage(const TSimMdInstrument& instrument, unsigned tick) const;
    // The update time now ("HH:MM:SS") and its milliseconds.
    std::string UpdateTime(int32_t* millisec) const;
    void Log(const char* format, ...);

    TSimMdFrontOptions m_options;
    // Before the front: its thread logs until the front stops.
    CSimLog m_log;
    CTestMdFront m_front;
    int64_t m_startMs = 0;
    std::mutex m_mutex;
    // connection -> instruments it streams
    std::map<int, std::set<std::string>> m_subscriptions;
    unsigned m_tick = 0;
    CTestHook m_BeforeTickLocks;
    CTestHook m_BeforeTickUnlocks;
};

#endif
