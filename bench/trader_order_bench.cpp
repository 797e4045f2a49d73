// An order through the trader library: ReqInputOrder on the exported API,
// the simulated front answers with the order's response and its order
// return (a resting order), timed from the call to the return's callback
// (OnRtnOrder). Baseline in the same run: a raw TCP ping-pong carrying the
// same wire bytes (the request's unit one way, the two answers' units the
// other). Target: median within 1.5x. For reference the same order is also
// timed on a bare user API object (no facade) in the same run.
//
// Usage: bench_trader_order_bench [orders]

#include "bench/BenchArgs.h"
#include "bench/BenchOrder.h"
#include "bench/BenchSpi.h"
#include "bench/RawPingPong.h"
#include "CQuarnWevoTraderApi.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/UserMessageTids.h"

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
const int kWarmup = 2000;

// Gives the wire length of one data unit as the test front's codec frames it. The package has the
// given tid and series and carries one zeroed field of the describe's stream size, with a zeroed
// response-info field ahead of it when withRspInfo is set. It is WEVO-encoded and wrapped with the
// plain method. Only the length matters: it sizes the raw ping-pong so that it carries the same
// bytes as the real exchange.
size_t UnitSize(uint32_t tid, uint16_t series, const CFieldDescribe& describe, bool withRspInfo)
{
    TTestPackage p;
    p.tid = tid;
    p.series = series;
    if (withRspInfo)
        p.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(),
              std::string(static_cast<size_t>(g_CZEBRspInfoFieldDescribe.GetStreamSize()), '\0'));
    p.Add(describe.GetFieldID(), std::string(static_cast<size_t>(describe.GetStreamSize()), '\0'));
    return CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(p), CTestFrontCodec::METHOD_PLAIN).size();
}

// Both the trader facade and the bare user API object run this same loop, with the SPI base chosen
// to match. The api handed in is released at the end of a run that got past the front's start. A
// null api or a front that fails to start gives an empty result.
template <class TApi, class TSpiBase>
std::vector<double> OrderRoundTrip(TApi* api, int count)
{
    TSimFrontOptions options;
    options.users["bench"] = "bench-password";
    // The simulated front is told the single user and its password, and strict is turned off.
    options.strict = false; // the benchmark logs in without authenticating
    options.appType = '4';
    CSimTradingFront front(options, nullptr);
    if (api == nullptr || !front.Start())
        return {};
    CBenchSpi<TSpiBase> spi;
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(2);
    api->Init();
    std::vector<double> samples;
    CZEBReqUserLoginField login = BenchSimLogin();
    // A round trip is timed only after four steps succeed in order: the connection, an accepted
    // login request, an answer, and that answer being a successful login. A refused login
    // therefore ends the run with no samples.
    if (WaitForFlag(spi.m_connected) && api->ReqUserLogin(&login, 1) == 0 && WaitForFlag(spi.m_answered) &&
        spi.m_loggedIn) {
        CZEBInputOrderField order = BenchRestingOrder();
        samples.reserve(static_cast<size_t>(count));
        for (int i = 1; i <= count; ++i) {
            // Each order gets its own OrderRef, the loop index, as its request id does, so the
            // front treats every request as a new order.
            snprintf(order.OrderRef, sizeof(order.OrderRef), "%d", i);
            auto t0 = Clock::now();
            int rc = api->ReqInputOrder(&order, i);
            if (rc != 0) {
                fprintf(stderr, "order refused: %d\n", rc);
                break;
            }
            // The wait is a busy spin, not a sleep, so no wake-up latency is added to the sample.
            // The 5 s deadline keeps a lost return from hanging the run.
            auto deadline = Clock::now() + std::chrono::seconds(5);
            while (spi.m_returns.load(std::memory_order_acquire) < i && Clock::now() < deadline)
                ;
            // The counter is checked again to tell whether the spin ended on the i-th return or on
            // the deadline.
            if (spi.m_returns.load(std::memory_order_acquire) < i) {
                fprintf(stderr, "no order return for order %d within 5 s (%d responses)\n", i, spi.m_responses.load());
                break;
            }
            // Each sample is in microseconds, from just before ReqInputOrder to the moment the
            // i-th order return was counted.
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    } else
        fprintf(stderr, "no login\n");
    api->Release();
    front.Stop();
    return samples;
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_trader_order_bench [ORDERS]\n"
                     "An order through the trader library (ReqInputOrder -> simulated front -> OnRtnOrder),\n"
                     "ORDERS timed (default 20000, after 2000 to warm up), against a raw TCP ping-pong of\n"
                     "the same wire bytes; target: median within 1.5x. The same orders on a bare user API\n"
                     "object for reference.\n",
                     1);
    int count = argc > 1 ? atoi(argv[1]) : 20000;
    BenchSay(("timing " + std::to_string(count) +
              " orders through the trader API, the user API object, then a raw ping-pong")
                 .c_str());
    // mkdtemp replaces the XXXXXX in dir itself, and both runs' flow files are named under that
    // directory.
    char dir[] = "/tmp/kqbench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    std::string prefix = std::string(dir) + "/";

    std::vector<double> api = OrderRoundTrip<zrn_kavi::CQuarnWevoTraderApi, zrn_kavi::CQuarnWevoTraderSpi>(
        zrn_kavi::CQuarnWevoTraderApi::CreateWevoTraderApi(prefix.c_str()), count + kWarmup);
    // Flow files of their own: the front of this run numbers its topics anew.
    std::vector<double> user = OrderRoundTrip<CQuarnWevoUserApi, CQuarnWevoUserSpi>(
        CreateWevoUserApi((prefix + "user-").c_str(), false, false), count + kWarmup);
    // The four flow files each run leaves are removed, so that rmdir can take the now empty
    // directory.
    for (const char* run : {"", "user-"})
        for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con", "Private.con"})
            unlink((prefix + run + name).c_str());
    rmdir(dir);
    // A short result from either run means a login failure, a refused order or a timeout. Both
    // runs must deliver the full count plus warm-up.
    if (api.size() < static_cast<size_t>(count + kWarmup) || user.size() < static_cast<size_t>(count + kWarmup)) {
        fprintf(stderr, "order round trip failed\n");
        return 1;
    }
    api.erase(api.begin(), api.begin() + kWarmup);
    user.erase(user.begin(), user.begin() + kWarmup);

    // The request goes one way on series 1. The answers come back as the response with its
    // response info on series 1 and the order return on series 2, and their sizes are summed as
    // the bytes sent back per ping.
    size_t request = UnitSize(TID_ReqInputOrder, 1, g_CZEBInputOrderFieldDescribe, false);
    size_t answers = UnitSize(TID_RspInputOrder, 1, g_CZEBInputOrderFieldDescribe, true) +
                     UnitSize(TID_RtnOrder, 2, g_CZEBOrderFieldDescribe, false);
    std::vector<double> raw = RawPingPong(request, answers, count + kWarmup);
    // The warm-up is dropped from the raw samples only as far as they reach, since the raw run may
    // return fewer than asked.
    raw.erase(raw.begin(), raw.begin() + std::min<size_t>(raw.size(), kWarmup));
    if (raw.empty())
        return 1;
    // The targets are judged on the trader API against raw TCP only. The user API's figures are
    // printed for reference.
    double am = Percentile(api, 0.5), a99 = Percentile(api, 0.99);
    double rm = Percentile(raw, 0.5), r99 = Percentile(raw, 0.99);
    printf("order, %d orders: %zu wire bytes out, %zu back (ReqInputOrder -> simulated front -> OnRtnOrder)\n", count,
           request, answers);
    printf("  trader API: median %8.2f us   p99 %8.2f us\n", am, a99);
    printf("  user API:   median %8.2f us   p99 %8.2f us   (the object behind the facade)\n", Percentile(user, 0.5),
           Percentile(user, 0.99));
    printf("  raw TCP:    median %8.2f us   p99 %8.2f us\n", rm, r99);
    printf("  ratio:      median %8.2fx (target <= 1.5x) %s   p99 %8.2fx\n", am / rm, BenchVerdict(am / rm <= 1.5),
           a99 / r99);
    return 0;
}
