#ifndef KQ_BENCH_BENCHLATENCYPATHS_H
#define KQ_BENCH_BENCHLATENCYPATHS_H

// The two timed paths of the latency benchmarks, each against its full front
// or a pre-encoded one, with every thread of both sides pinned:
//   query: ReqQryMaxOrderVolume on the user API object -> OnRspQryMaxOrderVolume
//   order: ReqInputOrder on the trader API -> OnRtnOrder (a resting order)
// The callback class is a parameter (CBenchSpi or one that also stamps); a
// request goes through its Request() so that such a class can stamp the call.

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
typedef std::chrono::steady_clock Clock;
const int kWarmup = 2000;
const int kIdleUs = 100;
// The fronts keep this much history: a long run reuses the same memory.
const uint32_t kHistory = 1024;

// The cores of the run, taken at start (before the application's thread
// pins itself to the first).
inline CBenchPin& BenchPins()
{
    static CBenchPin pins;
    return pins;
}

// The threads of the fronts of the current run (the stamping benchmark tells
// them from the library's by these).
inline std::set<pid_t>& BenchFrontThreads()
{
    static std::set<pid_t> tids;
    return tids;
}

inline void SpinUntil(Clock::time_point t)
{
    while (Clock::now() < t)
        ;
}

inline int PortOf(const std::string& address)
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
        if (spi.Request(request, i) != 0)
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
template <class TApi, class TSpiBase, template <class> class TSpi>
TResult Session(TApi* api, const std::string& address, CZEBReqUserLoginField login, int count,
                const std::function<int(TApi*, int)>& request, CPreEncodedFront* relay,
                const std::vector<uint16_t>& series, size_t firstLibraryCpu)
{
    TResult result;
    TSpi<TSpiBase> spi;
    api->RegisterSpi(&spi);
    std::string front = address;
    api->RegisterFront(&front[0]);
    api->SubscribePrivateTopic(2);
    std::set<pid_t> before = CBenchPin::Threads();
    api->Init();
    if (WaitForFlag(spi.m_connected))
    {
        BenchPins().PinAll(CBenchPin::NewThreads(before), firstLibraryCpu);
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


inline std::vector<double> Raw(size_t out, size_t back, int count, int idleUs)
{
    std::vector<double> raw = RawPingPong(out, back, count + kWarmup, BenchPins().Cpu(0), BenchPins().Cpu(2), idleUs);
    raw.erase(raw.begin(), raw.begin() + std::min<size_t>(raw.size(), kWarmup));
    return raw;
}

inline size_t UnitSize(uint32_t tid, uint16_t series, const std::vector<const CFieldDescribe*>& fields)
{
    TTestPackage p;
    p.tid = tid;
    p.series = series;
    for (const CFieldDescribe* d : fields)
        p.Add(d->GetFieldID(), std::string(static_cast<size_t>(d->GetStreamSize()), '\0'));
    return CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(p), CTestFrontCodec::METHOD_PLAIN).size();
}


// The front's threads are pinned to the last core, the library's before it.
// The wire sizes of the two paths (the raw baseline sends the same).
struct TWireSizes
{
    size_t queryOut;
    size_t orderOut;
    size_t orderBack;
};

inline TWireSizes BenchWireSizes()
{
    TWireSizes sizes;
    sizes.queryOut = UnitSize(0x4011, 4, {&g_CZEBQryMaxOrderVolumeFieldDescribe});
    sizes.orderOut = UnitSize(0x4000, 1, {&g_CZEBInputOrderFieldDescribe});
    sizes.orderBack = UnitSize(0x4001, 1, {&g_CZEBRspInfoFieldDescribe, &g_CZEBInputOrderFieldDescribe}) +
                      UnitSize(0xF001, 2, {&g_CZEBOrderFieldDescribe});
    return sizes;
}

// The application's thread on the first core (a warning when there are too
// few for a core per thread).
inline void BenchPinApplication()
{
    if (BenchPins().CpuCount() < 3)
        fprintf(stderr, "fewer than three cores allowed: threads share cores\n");
    CBenchPin::Pin(CBenchPin::Self(), BenchPins().Cpu(0));
}

// A fresh directory for the flow files of the runs, removed with them; each
// run names its files with its own prefix.
// Thread: the benchmark's main thread.
class CBenchFlowDir
{
public:
    CBenchFlowDir()
    {
        if (mkdtemp(m_dir) != nullptr)
            m_made = true;
    }
    ~CBenchFlowDir()
    {
        if (!m_made)
            return;
        for (const std::string& run : m_runs)
            for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con", "Private.con"})
                unlink((run + name).c_str());
        rmdir(m_dir);
    }
    bool Made() const { return m_made; }
    std::string Prefix(const char* run)
    {
        m_runs.push_back(std::string(m_dir) + "/" + run);
        return m_runs.back();
    }

private:
    char m_dir[20] = "/tmp/kqbench-XXXXXX";
    bool m_made = false;
    std::vector<std::string> m_runs;
};

template <class TFront>
bool StartPinned(TFront& front)
{
    std::set<pid_t> before = CBenchPin::Threads();
    if (!front.Start())
        return false;
    for (pid_t tid : CBenchPin::NewThreads(before))
    {
        CBenchPin::Pin(tid, BenchPins().Cpu(2));
        BenchFrontThreads().insert(tid);
    }
    return true;
}

inline bool StartRelay(CPreEncodedFront& relay, const std::string& upstream)
{
    std::set<pid_t> before = CBenchPin::Threads();
    if (!relay.Start(PortOf(upstream)))
        return false;
    for (pid_t tid : CBenchPin::NewThreads(before))
    {
        CBenchPin::Pin(tid, BenchPins().Cpu(2));
        BenchFrontThreads().insert(tid);
    }
    return true;
}

template <template <class> class TSpi = CBenchSpi>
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
    TResult r = Session<CQuarnWevoUserApi, CQuarnWevoUserSpi, TSpi>(
        CreateWevoUserApi(flowPrefix.c_str(), false, false), preEncoded ? relay.GetAddress() : front.GetAddress(),
        login, count, request, preEncoded ? &relay : nullptr, {4}, 1);
    relay.Stop();
    front.Stop();
    return r;
}

template <template <class> class TSpi = CBenchSpi>
TResult OrderPath(const std::string& flowPrefix, int count, bool preEncoded)
{
    TSimFrontOptions options;
    options.users["bench"] = "bench-password";
    options.strict = false; // the benchmark logs in without authenticating
    options.appType = '4';
    options.history = kHistory;
    // Plain units, as the test front of the query path: the bytes on the
    // wire are the raw baseline's.
    options.compress = TTestFrontOptions::COMPRESS_PLAIN;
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
    TResult r = Session<TApi, zrn_kavi::CQuarnWevoTraderSpi, TSpi>(
        TApi::CreateWevoTraderApi(flowPrefix.c_str()), preEncoded ? relay.GetAddress() : front.GetAddress(), login,
        count, request, preEncoded ? &relay : nullptr, {1, 2}, 1);
    relay.Stop();
    front.Stop();
    return r;
}
#endif
