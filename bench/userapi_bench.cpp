// The user API object against the trading test front.
// 1. A query from the request method to its callback: ReqQryMaxOrderVolume
//    goes through the throttle and the query request flow, the front answers
//    on the query topic, the dispatcher calls OnRspQryMaxOrderVolume.
//    Baseline in the same run: a raw TCP ping-pong of the same wire sizes.
//    Target: median within 1.5x.
// 2. Counting a received package in its flow file (one header rewrite per
//    package) against counting it in memory. The ratio is reported.

#include "bench/BenchArgs.h"
#include "bench/RawPingPong.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/CTestTradingFront.h"
#include "userapi_se/CQuarnUserFlow.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/UserMessageTids.h"
#include "fieldcatalogue/FieldDescribes.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
typedef std::chrono::steady_clock Clock;
// Number of samples dropped from the front of each series before percentiles are taken: 2000 of
// the API run, and at most 2000 of the raw run.
const int kWarmup = 2000;

// The callbacks only set flags and bump a counter. The timing loop spins on m_answers, so the
// release increment here pairs with the acquire load there.
class CBenchSpi : public CQuarnWevoUserSpi
{
public:
    void OnFrontConnected() override { m_connected = true; }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField*, int, bool) override { m_loggedIn = true; }
    void OnRspQryMaxOrderVolume(CZEBQryMaxOrderVolumeField*, CZEBRspInfoField*, int, bool) override
    {
        m_answers.fetch_add(1, std::memory_order_release);
    }
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<int> m_answers{0};
};

// Polls up to 10000 times at 1 ms, so about ten seconds at most. It returns the flag's state at
// the end, which lets a caller chain the waits with &&.
bool Wait(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// Returns one microsecond sample per answered query, each query sent only after the previous
// answer was counted. The result is empty if the front does not start or the login fails, and
// shorter than count if a query is refused. wireBytes is written only after a successful login.
std::vector<double> QueryRoundTrip(int count, size_t* wireBytes, const std::string& flowPath)
{
    TTradingFrontOptions options;
    options.queryFreq = 2000000000; // the rate does not limit the benchmark
    TTestFrontOptions frontOptions;
    frontOptions.compress = TTestFrontOptions::COMPRESS_PLAIN;
    CTestTradingFront front(options, frontOptions);
    if (!front.Start())
        return {};
    CBenchSpi spi;
    CQuarnWevoUserApi* api = CreateWevoUserApi(flowPath.c_str(), false, false);
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->Init();
    std::vector<double> samples;
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.UserID, "bench");
    // Connect, login request and login answer must all succeed in turn; otherwise no query is sent
    // and the caller sees an empty result.
    if (Wait(spi.m_connected) && api->ReqUserLogin(&login, 1) == 0 && Wait(spi.m_loggedIn)) {
        CZEBQryMaxOrderVolumeField query;
        memset(&query, 0, sizeof(query));
        strcpy(query.InstrumentID, "IO2412-C-4000");
        TTestPackage request;
        request.tid = TID_ReqQryMaxOrderVolume;
        request.series = 4;
        // This package is built only to measure one encoded data unit of the same tid and field
        // size. The raw ping-pong then moves that many bytes per trip.
        std::string field(static_cast<size_t>(g_CZEBQryMaxOrderVolumeFieldDescribe.GetStreamSize()), '\0');
        request.Add(g_CZEBQryMaxOrderVolumeFieldDescribe.GetFieldID(), field);
        *wireBytes = CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(request), 0).size();
        samples.reserve(static_cast<size_t>(count));
        // Request ids start at 1, so the counter of answer callbacks reaching i marks the i-th
        // answer. With 22000 requests, the last wait ends at 22000.
        for (int i = 1; i <= count; ++i) {
            auto t0 = Clock::now();
            int rc = api->ReqQryMaxOrderVolume(&query, i);
            if (rc != 0) {
                fprintf(stderr, "query refused: %d\n", rc);
                break;
            }
            // Busy-waits without sleeping, so no scheduler wake-up is added to the measured time.
            while (spi.m_answers.load(std::memory_order_acquire) < i)
                ;
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    api->Release();
    front.Stop();
    return samples;
}

// An in-memory count behind the same flow interface.
class CMemoryCount : public CFlow
{
public:
    // Counting lives in the plain int alone; the package bytes are never stored, so Get has
    // nothing to return.
    int GetCount() override { return m_nCount; }
    uint16_t GetCommPhaseNo() override { return 0; }
    int Get(int, void*, int) override { return -1; }
    void SetCommPhaseNo(uint16_t) override {}
    bool Truncate(int count) override
    {
        m_nCount = count;
        return true;
    }
    // Returns the index before the increment: on an empty count the first Append returns 0 and
    // leaves the count at 1.
    int Append(void*, int) override { return m_nCount++; }
    int* GetCountPtr() override { return &m_nCount; }

private:
    int m_nCount = 0;
};

// Average nanoseconds per Append over count appends of the same zeroed 64-byte package.
double NanosPerAppend(CFlow* flow, int count)
{
    char package[64] = {0};
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        flow->Append(package, sizeof(package));
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / count;
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_userapi_bench [REQUESTS]\n"
                     "A query through the user API object (ReqQryMaxOrderVolume -> test front ->\n"
                     "OnRspQryMaxOrderVolume), REQUESTS timed (default 20000), against a raw TCP ping-pong\n"
                     "of the same sizes (target: median within 1.5x); and counting a received package in\n"
                     "its flow file against counting it in memory.\n",
                     1);
    // Number of timed queries; warm-up requests are added on top.
    int count = argc > 1 ? atoi(argv[1]) : 20000;
    BenchSay(("timing " + std::to_string(count) + " queries through the API object, then a raw ping-pong").c_str());
    // mkdtemp replaces the six X's in place, so dir must be a writable array. prefix ends in a
    // slash because the flows take it as a path prefix.
    char dir[] = "/tmp/kqbench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    std::string prefix = std::string(dir) + "/";

    size_t wire = 0;
    std::vector<double> api = QueryRoundTrip(count + kWarmup, &wire, prefix);
    // Fewer samples than requested means a refused query, a failed login or a front that did not
    // start; any of these ends the run.
    if (api.size() < static_cast<size_t>(count + kWarmup) || wire == 0) {
        fprintf(stderr, "query round trip through the API object failed\n");
        return 1;
    }
    api.erase(api.begin(), api.begin() + kWarmup);
    std::vector<double> raw = RawPingPong(wire, count + kWarmup);
    // The raw run may return fewer than kWarmup samples; min keeps the erase inside the vector.
    raw.erase(raw.begin(), raw.begin() + std::min<size_t>(raw.size(), kWarmup));
    if (raw.empty())
        return 1;
    double am = Percentile(api, 0.5), a99 = Percentile(api, 0.99);
    double rm = Percentile(raw, 0.5), r99 = Percentile(raw, 0.99);
    printf("query, %d requests of %zu wire bytes (request method -> test front -> callback)\n", count, wire);
    printf("  API object: median %8.2f us   p99 %8.2f us\n", am, a99);
    printf("  raw TCP:    median %8.2f us   p99 %8.2f us\n", rm, r99);
    // Ratio of medians against the 1.5x target: for example, 30 us through the API against 20 us
    // raw gives 1.5x, which passes.
    printf("  ratio:      median %8.2fx (target <= 1.5x) %s   p99 %8.2fx\n", am / rm, BenchVerdict(am / rm <= 1.5),
           a99 / r99);

    int appends = 200000;
    CQuarnUserFlow file;
    file.Open("BenchCount", prefix.c_str(), false);
    CMemoryCount memory;
    // Untimed run of 20000 appends, so the timed memory run does not pay for first-touch costs.
    NanosPerAppend(&memory, appends / 10);
    double inMemory = NanosPerAppend(&memory, appends);
    double inFile = NanosPerAppend(&file, appends);
    printf("count of a received package, %d packages\n", appends);
    printf("  flow file:  %8.1f ns   in memory: %8.2f ns   ratio %8.1fx\n", inFile, inMemory, inFile / inMemory);

    // rmdir only removes an empty directory, so the flow files under the prefix are unlinked by
    // name first.
    for (const char* name : {"BenchCount.con", "DialogRsp.con", "QueryRsp.con", "TradingDay.con"})
        unlink((prefix + name).c_str());
    rmdir(dir);
    return 0;
}
