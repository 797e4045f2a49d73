// Request latency of the libraries, median and p99, with every thread of
// both sides pinned to a core of its own (run it under taskset with at least
// three cores: the application, the client's reactor, the front; the raw
// baseline uses the first and the last of them).
//
// For each path two fronts: the full front (the test front for the query,
// the simulated front for the order) and a front that answers each request
// with pre-encoded bytes (the library's own latency). Each is timed back to
// back and with 100 us of idle time before each request. Baseline in the
// same run: a raw TCP ping-pong of the same wire sizes, timed the same two
// ways.
//   query: ReqQryMaxOrderVolume on the user API object -> OnRspQryMaxOrderVolume
//   order: ReqInputOrder on the trader API -> OnRtnOrder (a resting order)
//
// Usage: bench_latency_bench [requests]

#include "bench/BenchPin.h"
#include "bench/CPreEncodedFront.h"
#include "bench/BenchOrder.h"
#include "bench/BenchSpi.h"
#include "bench/RawPingPong.h"
#include "CQuarnWevoTraderApi.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/CTestTradingFront.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/CreateWevoUserApi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
typedef std::chrono::steady_clock Clock;
const int kWarmup = 2000;
const int kIdleUs = 100;
// The fronts keep this much history: a long run reuses the same memory.
const uint32_t kHistory = 1024;

CBenchPin g_Pin;

void SpinUntil(Clock::time_point t)
{
    while (Clock::now() < t)
        ;
}

int PortOf(const std::string& address)
{
    return atoi(address.c_str() + address.rfind(':') + 1);
}

// `count` requests one after the other; each sample from the call to the
// callback that completes it. idleUs: the application waits that long
// (spinning) after each answer before the next request.
template <class TSpi>
std::vector<double> Time(TSpi& spi, int count, int idleUs, const std::function<int(int)>& request)
{
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    int base = spi.m_done.load();
    Clock::time_point ready = Clock::now();
    for (int i = 1; i <= count; ++i)
    {
        SpinUntil(ready);
        auto t0 = Clock::now();
        if (request(i) != 0)
        {
            fprintf(stderr, "request %d refused\n", i);
            break;
        }
        auto deadline = t0 + std::chrono::seconds(5);
        while (spi.m_done.load(std::memory_order_acquire) < base + i && Clock::now() < deadline)
            ;
        auto t1 = Clock::now();
        if (spi.m_done.load(std::memory_order_acquire) < base + i)
        {
            fprintf(stderr, "no answer to request %d within 5 s\n", i);
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        ready = t1 + std::chrono::microseconds(idleUs);
    }
    if (samples.size() == static_cast<size_t>(count))
        samples.erase(samples.begin(), samples.begin() + std::min(count, kWarmup));
    else
        samples.clear();
    return samples;
}

struct TResult
{
    std::vector<double> busy;
    std::vector<double> idle;
};

// Starts the API against `address` (library threads pinned after the
// application's core), logs in, then (when relay is given) arms it after a
// few requests through the full front, and times.
template <class TApi, class TSpiBase>
TResult Session(TApi* api, const std::string& address, CZEBReqUserLoginField login, int count,
                const std::function<int(TApi*, int)>& request, CPreEncodedFront* relay,
                const std::vector<uint16_t>& series, size_t firstLibraryCpu)
{
    TResult result;
    CBenchSpi<TSpiBase> spi;
    api->RegisterSpi(&spi);
    std::string front = address;
    api->RegisterFront(&front[0]);
    api->SubscribePrivateTopic(2);
    std::set<pid_t> before = CBenchPin::Threads();
    api->Init();
    if (WaitForFlag(spi.m_connected))
    {
        g_Pin.PinAll(CBenchPin::NewThreads(before), firstLibraryCpu);
        auto call = [api, &request](int i) { return request(api, i); };
        if (api->ReqUserLogin(&login, 1) == 0 && WaitForFlag(spi.m_answered) && spi.m_loggedIn)
        {
            bool ready = true;
            if (relay != nullptr)
                ready = Time(spi, 10, 0, call).size() == 0 && spi.m_done.load() == 10 && relay->Arm(series);
            if (ready)
            {
                result.busy = Time(spi, count + kWarmup, 0, call);
                result.idle = Time(spi, count + kWarmup, kIdleUs, call);
            }
            else
                fprintf(stderr, "the pre-encoded front did not arm\n");
        }
        else
            fprintf(stderr, "no login\n");
    }
    api->Release();
    return result;
}

void PrintRow(const char* name, const std::vector<double>& v, const std::vector<double>& raw)
{
    if (v.empty() || raw.empty())
    {
        printf("  %-34s failed\n", name);
        return;
    }
    double m = Percentile(v, 0.5), p = Percentile(v, 0.99);
    printf("  %-34s median %7.2f us (%5.2fx)   p99 %7.2f us (%5.2fx)\n", name, m, m / Percentile(raw, 0.5), p,
           p / Percentile(raw, 0.99));
}

std::vector<double> Raw(size_t out, size_t back, int count, int idleUs)
{
    std::vector<double> raw = RawPingPong(out, back, count + kWarmup, g_Pin.Cpu(0), g_Pin.Cpu(2), idleUs);
    raw.erase(raw.begin(), raw.begin() + std::min<size_t>(raw.size(), kWarmup));
    return raw;
}

size_t UnitSize(uint32_t tid, uint16_t series, const std::vector<const CFieldDescribe*>& fields)
{
    TTestPackage p;
    p.tid = tid;
    p.series = series;
    for (const CFieldDescribe* d : fields)
        p.Add(d->GetFieldID(), std::string(static_cast<size_t>(d->GetStreamSize()), '\0'));
    return CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(p), CTestFrontCodec::METHOD_PLAIN).size();
}

void Report(const char* title, const TResult& full, const TResult& lib, const TResult& raw, size_t out,
            size_t back, int count)
{
    const std::vector<double>& rawBusy = raw.busy;
    const std::vector<double>& rawIdle = raw.idle;
    printf("%s: %d requests, %zu wire bytes out, %zu back\n", title, count, out, back);
    printf(" back to back (ratio against raw TCP)\n");
    PrintRow("full front", full.busy, rawBusy);
    PrintRow("pre-encoded front (library alone)", lib.busy, rawBusy);
    PrintRow("raw TCP", rawBusy, rawBusy);
    printf(" after %d us idle\n", kIdleUs);
    PrintRow("full front", full.idle, rawIdle);
    PrintRow("pre-encoded front (library alone)", lib.idle, rawIdle);
    PrintRow("raw TCP", rawIdle, rawIdle);
}

// The front's threads are pinned to the last core, the library's before it.
template <class TFront>
bool StartPinned(TFront& front)
{
    std::set<pid_t> before = CBenchPin::Threads();
    if (!front.Start())
        return false;
    for (pid_t tid : CBenchPin::NewThreads(before))
        CBenchPin::Pin(tid, g_Pin.Cpu(2));
    return true;
}

bool StartRelay(CPreEncodedFront& relay, const std::string& upstream)
{
    std::set<pid_t> before = CBenchPin::Threads();
    if (!relay.Start(PortOf(upstream)))
        return false;
    for (pid_t tid : CBenchPin::NewThreads(before))
        CBenchPin::Pin(tid, g_Pin.Cpu(2));
    return true;
}

TResult QueryPath(const std::string& flowPrefix, int count, bool preEncoded)
{
    TTradingFrontOptions options;
    options.queryFreq = 2000000000; // the rate does not limit the benchmark
    TTestFrontOptions frontOptions;
    frontOptions.compress = TTestFrontOptions::COMPRESS_PLAIN;
    frontOptions.requestHistory = kHistory;
    frontOptions.topicHistory = kHistory;
    CTestTradingFront front(options, frontOptions);
    CPreEncodedFront relay;
    if (!StartPinned(front) || (preEncoded && !StartRelay(relay, front.GetAddress())))
        return {};
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.UserID, "bench");
    CZEBQryMaxOrderVolumeField query;
    memset(&query, 0, sizeof(query));
    strcpy(query.InstrumentID, "IO2412-C-4000");
    std::function<int(CQuarnWevoUserApi*, int)> request = [&query](CQuarnWevoUserApi* api, int i) {
        return api->ReqQryMaxOrderVolume(&query, i);
    };
    TResult r = Session<CQuarnWevoUserApi, CQuarnWevoUserSpi>(
        CreateWevoUserApi(flowPrefix.c_str(), false, false), preEncoded ? relay.GetAddress() : front.GetAddress(),
        login, count, request, preEncoded ? &relay : nullptr, {4}, 1);
    relay.Stop();
    front.Stop();
    return r;
}

TResult OrderPath(const std::string& flowPrefix, int count, bool preEncoded)
{
    TSimFrontOptions options;
    options.users["bench"] = "bench-password";
    options.appType = '4';
    options.history = kHistory;
    CSimTradingFront front(options, nullptr);
    CPreEncodedFront relay;
    if (!StartPinned(front) || (preEncoded && !StartRelay(relay, front.GetAddress())))
        return {};
    CZEBReqUserLoginField login = BenchSimLogin();
    CZEBInputOrderField order = BenchRestingOrder();
    typedef zrn_kavi::CQuarnWevoTraderApi TApi;
    std::function<int(TApi*, int)> request = [&order](TApi* api, int i) {
        snprintf(order.OrderRef, sizeof(order.OrderRef), "%d", i % 100000000);
        return api->ReqInputOrder(&order, i);
    };
    TResult r = Session<TApi, zrn_kavi::CQuarnWevoTraderSpi>(
        TApi::CreateWevoTraderApi(flowPrefix.c_str()), preEncoded ? relay.GetAddress() : front.GetAddress(), login,
        count, request, preEncoded ? &relay : nullptr, {1, 2}, 1);
    relay.Stop();
    front.Stop();
    return r;
}
} // namespace

int main(int argc, char** argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 20000;
    if (g_Pin.CpuCount() < 3)
        fprintf(stderr, "fewer than three cores allowed: threads share cores\n");
    CBenchPin::Pin(CBenchPin::Self(), g_Pin.Cpu(0));
    char dir[] = "/tmp/kqbench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    std::string prefix = std::string(dir) + "/";

    // Each path right after its baseline, so that both see the same load.
    size_t qOut = UnitSize(0x4011, 4, {&g_CZEBQryMaxOrderVolumeFieldDescribe});
    size_t oOut = UnitSize(0x4000, 1, {&g_CZEBInputOrderFieldDescribe});
    size_t oBack = UnitSize(0x4001, 1, {&g_CZEBRspInfoFieldDescribe, &g_CZEBInputOrderFieldDescribe}) +
                   UnitSize(0xF001, 2, {&g_CZEBOrderFieldDescribe});
    TResult qRaw{Raw(qOut, qOut, count, 0), Raw(qOut, qOut, count, kIdleUs)};
    TResult qFull = QueryPath(prefix + "qf-", count, false);
    TResult qLib = QueryPath(prefix + "ql-", count, true);
    TResult oRaw{Raw(oOut, oBack, count, 0), Raw(oOut, oBack, count, kIdleUs)};
    TResult oFull = OrderPath(prefix + "of-", count, false);
    TResult oLib = OrderPath(prefix + "ol-", count, true);
    for (const char* run : {"qf-", "ql-", "of-", "ol-"})
        for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con", "Private.con"})
            unlink((prefix + run + name).c_str());
    rmdir(dir);

    Report("query (request -> test front -> callback)", qFull, qLib, qRaw, qOut, qOut, count);
    Report("order (ReqInputOrder -> simulated front -> OnRtnOrder)", oFull, oLib, oRaw, oOut, oBack, count);
    bool ok = !qFull.busy.empty() && !qLib.busy.empty() && !oFull.busy.empty() && !oLib.busy.empty();
    return ok ? 0 : 1;
}
