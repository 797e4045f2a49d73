// Round trip of a request through the client stack: a request package is
// appended to the dialog request flow on the caller's thread, published by
// the session's reactor, answered by the test front (an echo of the same
// size on the dialog topic) and delivered back to the dialog subscriber.
// Baseline, measured in the same run: a raw-socket ping-pong of the same
// byte counts over loopback between two threads with blocking sockets.
// Prints the median and 99th-percentile ratios (targets: 1.5x and 3x).

#include "bench/BenchArgs.h"
#include "bench/RawPingPong.h"
#include "event/CSelectReactor.h"
#include "tools/testfront/CTestEngine.h"
#include "tools/testfront/CTestFront.h"
#include "tools/testfront/CTestSubscriber.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
typedef std::chrono::steady_clock Clock;

// CZEBInputOrderField's wire length: a typical order request.
const size_t kFieldBytes = 315;
const int kWarmup = 2000;

std::vector<double> StackRoundTrip(int count, size_t* wireBytes)
{
    TTestFrontOptions options;
    options.compress = TTestFrontOptions::COMPRESS_PLAIN;
    CTestFront front(options);
    if (!front.Start())
        return {};
    CSelectReactor reactor;
    std::vector<double> samples;
    {
        CTestEngine engine(&reactor, 120);
        CTestSubscriber dialog(1, false);
        engine.AddSubscriber(&dialog);
        engine.RegisterFront(front.GetAddress().c_str());
        reactor.Create();
        engine.Start();
        if (!front.WaitForRequests(1, 10000)) {
            fprintf(stderr, "no session\n");
            return {};
        }
        TTestPackage request;
        request.tid = 0x100A;
        request.requestId = 1;
        request.Add(1024, std::string(kFieldBytes, 'o'));
        *wireBytes = CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(request), 0).size();
        samples.reserve(static_cast<size_t>(count));
        for (int i = 1; i <= count; ++i) {
            auto t0 = Clock::now();
            if (engine.AppendRequest(1, request) != 0)
                break;
            while (dialog.GetReceivedCount() < i)
                ;
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        engine.Shutdown();
        reactor.Stop(0);
        reactor.Join();
    }
    front.Stop();
    return samples;
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_roundtrip_bench [REQUESTS]\n"
                     "Round trip of a request through the client stack (request flow -> test front -> dialog\n"
                     "topic) against a raw-socket ping-pong of the same sizes, REQUESTS each (default\n"
                     "20000); targets: median within 1.5x, p99 within 3x.\n",
                     1);
    int count = argc > 1 ? atoi(argv[1]) : 20000;
    BenchSay(("timing " + std::to_string(count) + " round trips through the stack, then as many raw").c_str());
    size_t wire = 0;
    std::vector<double> stack = StackRoundTrip(count + kWarmup, &wire);
    if (stack.size() < static_cast<size_t>(count + kWarmup) || wire == 0) {
        fprintf(stderr, "round trip through the stack failed\n");
        return 1;
    }
    stack.erase(stack.begin(), stack.begin() + kWarmup);
    std::vector<double> raw = RawPingPong(wire, count + kWarmup);
    raw.erase(raw.begin(), raw.begin() + std::min<size_t>(raw.size(), kWarmup));
    if (raw.empty())
        return 1;
    double sm = Percentile(stack, 0.5), s99 = Percentile(stack, 0.99);
    double rm = Percentile(raw, 0.5), r99 = Percentile(raw, 0.99);
    printf("round trip, %d requests of %zu wire bytes (request flow -> test front -> dialog topic)\n", count, wire);
    printf("  stack:    median %8.2f us   p99 %8.2f us\n", sm, s99);
    printf("  raw TCP:  median %8.2f us   p99 %8.2f us\n", rm, r99);
    printf("  ratio:    median %8.2fx (target <= 1.5x) %s   p99 %8.2fx (target <= 3x) %s\n", sm / rm,
           BenchVerdict(sm / rm <= 1.5), s99 / r99, BenchVerdict(s99 / r99 <= 3.0));
    return 0;
}
