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
//   unsubscribes the instrument or goes.
// - A logout is answered and changes nothing; a request of any kind not
//   named here is refused with an error answer (simfront::
//   kUnsupportedRequest) to its connection alone.
// - A client that does not read what is sent to it is cut off once it
//   passes maxQueuedBytes; requests are not kept.
// - Every subscription entry is logged in one line.
//
// Thread: Start, Stop and Tick on the thread that owns the object (one
// lock keeps Tick apart from the requests, which run on the front's
// thread); GetAddress and Instruments on any thread.

#include "tools/testfront/CTestMdFront.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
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
    // Bytes the front holds for a client that does not read before it cuts
    // the client off (with a log line).
    size_t maxQueuedBytes = 16 * 1024 * 1024;
};

class CSimMdFront
{
public:
    // Log lines go to log (stdout by default); null: no log.
    explicit CSimMdFront(const TSimMdFrontOptions& options, FILE* log = stdout);
    ~CSimMdFront();

    bool Start();
    void Stop();
    std::string GetAddress() const { return m_front.GetAddress(); }
    CTestMdFront* GetMdFront() { return &m_front; }

    // Sends the next incremental update of every subscribed instrument to
    // the connections that subscribed it.
    void Tick();

    // The data set, and the same as lines of text for a help page.
    static const std::vector<TSimMdInstrument>& Instruments();
    static std::string DescribeInstruments();

private:
    // Logins and the like kept for tests (a few: no feature reads them).
    static const size_t kRecordsKept = 16;

    bool OnRequest(CTestFront* front, int connection, const TTestPackage& request);
    void Answer(CTestFront* front, int connection, const TTestPackage& request, bool subscribe, bool stream);
    CZEBDepthMarketDataField FullRecord(const TSimMdInstrument& instrument) const;
    void Log(const char* format, ...);

    TSimMdFrontOptions m_options;
    FILE* m_log;
    CTestMdFront m_front;
    std::mutex m_mutex;
    // connection -> instruments it streams
    std::map<int, std::set<std::string>> m_subscriptions;
    unsigned m_tick = 0;
};

#endif
