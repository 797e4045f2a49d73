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
// Target: back to back, the query's median at most 1.15x the order's (full
// fronts, same run). Both cross the same layers, the query with fewer bytes
// back: a query much slower than an order waits on something an order does
// not (a lock held across the reactor's work after a read, for instance).
//
// Usage: bench_latency_bench [requests]

#include "bench/BenchArgs.h"
#include "bench/BenchLatencyPaths.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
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
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_latency_bench [REQUESTS]\n"
                     "Request latency, median and p99, of a query (ReqQryMaxOrderVolume on the user API\n"
                     "object) and an order (ReqInputOrder on the trader API), each against its full front\n"
                     "and a pre-encoded one, back to back and after 100 us idle, against a raw TCP\n"
                     "ping-pong of the same sizes (REQUESTS each, default 20000); target: back to back,\n"
                     "the query's median at most 1.15x the order's (full fronts). Run it under taskset\n"
                     "with at least three cores.\n",
                     1);
    int count = argc > 1 ? atoi(argv[1]) : 20000;
    const std::string n = std::to_string(count);
    BenchPinApplication();
    CBenchFlowDir dir;
    if (!dir.Made())
        return 1;

    // Each path right after its baseline, so that both see the same load.
    TWireSizes sizes = BenchWireSizes();
    size_t qOut = sizes.queryOut, oOut = sizes.orderOut, oBack = sizes.orderBack;
    BenchSay(("query: raw TCP ping-pong, " + n + " round trips back to back and " + n + " after idle").c_str());
    TResult qRaw{Raw(qOut, qOut, count, 0), Raw(qOut, qOut, count, kIdleUs)};
    BenchSay(("query: full test front, " + n + " requests each way").c_str());
    TResult qFull = QueryPath<>(dir.Prefix("qf-"), count, false);
    BenchSay(("query: pre-encoded front, " + n + " requests each way").c_str());
    TResult qLib = QueryPath<>(dir.Prefix("ql-"), count, true);
    BenchSay(("order: raw TCP ping-pong, " + n + " round trips each way").c_str());
    TResult oRaw{Raw(oOut, oBack, count, 0), Raw(oOut, oBack, count, kIdleUs)};
    BenchSay(("order: full simulated front, " + n + " orders each way").c_str());
    TResult oFull = OrderPath<>(dir.Prefix("of-"), count, false);
    BenchSay(("order: pre-encoded front, " + n + " orders each way").c_str());
    TResult oLib = OrderPath<>(dir.Prefix("ol-"), count, true);

    Report("query (request -> test front -> callback)", qFull, qLib, qRaw, qOut, qOut, count);
    Report("order (ReqInputOrder -> simulated front -> OnRtnOrder)", oFull, oLib, oRaw, oOut, oBack, count);
    bool ok = !qFull.busy.empty() && !qLib.busy.empty() && !oFull.busy.empty() && !oLib.busy.empty();
    if (!ok)
        return 1;
    double full = Percentile(qFull.busy, 0.5) / Percentile(oFull.busy, 0.5);
    double lib = Percentile(qLib.busy, 0.5) / Percentile(oLib.busy, 0.5);
    printf("query / order, back to back: median %.2fx with the full fronts (target <= 1.15x) %s, %.2fx with the "
           "pre-encoded ones\n",
           full, BenchVerdict(full <= 1.15), lib);
    return 0;
}
