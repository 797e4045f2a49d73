// Throughput of a subscribed topic through the client stack: the test front
// streams depth-market-data-sized packages (one CZEBDepthMarketDataField,
// 383 wire bytes, behind its field, WEVO, compression and XMP headers) flat
// out on topic 3, and the subscriber on the session's one reactor thread
// counts them. Baseline, measured in the same run: a raw socket that asks
// the same front for the same stream and reads and discards the bytes.
// Prints packages per second and the ratio (targets: >= 1,000,000/s and
// within 3x of the raw reader).

#include "bench/BenchArgs.h"
#include "bench/RawTopicSocket.h"
#include "event/CSelectReactor.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestEngine.h"
#include "tools/testfront/CTestFront.h"
#include "tools/testfront/CTestSubscriber.h"
#include "userapi_se/UserMessageTids.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
typedef std::chrono::steady_clock Clock;

const uint16_t kTopic = 3;
const size_t kDepthMarketDataWire = 383;
const uint32_t kDepthMarketDataFid = 18;
const uint32_t kRtnDepthMarketDataTid = 0xF103;

TTestPackage Template()
{
    TTestPackage p;
    p.tid = kRtnDepthMarketDataTid;
    std::string data(kDepthMarketDataWire, '\0');
    for (size_t i = 0; i < data.size(); i += 7)
        data[i] = static_cast<char>('A' + i % 26);
    p.Add(static_cast<uint16_t>(kDepthMarketDataFid), data);
    return p;
}

TTestFrontOptions FrontOptions()
{
    TTestFrontOptions options;
    options.compress = TTestFrontOptions::COMPRESS_PLAIN;
    options.echoUnscripted = false;
    return options;
}

// Packages per second delivered to the subscriber, timed from the first
// tenth of the stream to its end.
double StackRate(uint32_t count, size_t* unitBytes)
{
    CTestFront front(FrontOptions());
    if (!front.Start())
        return 0;
    CSelectReactor reactor;
    double rate = 0;
    {
        CTestEngine engine(&reactor, 120);
        CTestSubscriber topic(kTopic, false);
        engine.AddSubscriber(&topic);
        engine.RegisterFront(front.GetAddress().c_str());
        reactor.Create();
        engine.Start();
        if (!front.WaitForRequests(1, 10000))
            return 0;
        TTestPackage templ = Template();
        templ.series = kTopic;
        *unitBytes = CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(templ), 0).size();
        front.StartPush(kTopic, templ, 0, count);
        int start = static_cast<int>(count / 10);
        while (topic.GetReceivedCount() < start)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        auto t0 = Clock::now();
        int first = topic.GetReceivedCount();
        while (topic.GetReceivedCount() < static_cast<int>(count))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        rate = (count - first) / secs;
        engine.Shutdown();
        reactor.Stop(0);
        reactor.Join();
    }
    front.Stop();
    return rate;
}

// The same stream read by a plain socket into a 64 KiB buffer and dropped.
double RawRate(uint32_t count, size_t unitBytes)
{
    CTestFront front(FrontOptions());
    if (!front.Start())
        return 0;
    int fd = OpenRawTopicSocket(&front, kTopic);
    if (fd < 0)
        return 0;
    front.StartPush(kTopic, Template(), 0, count);
    std::vector<char> buffer(65536);
    uint64_t total = uint64_t(count) * unitBytes, got = 0, mark = total / 10;
    Clock::time_point t0;
    while (got < total) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        if (got < mark && got + static_cast<uint64_t>(n) >= mark)
            t0 = Clock::now();
        got += static_cast<uint64_t>(n);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fd);
    front.Stop();
    if (got < total)
        return 0;
    return double(total - mark) / unitBytes / secs;
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_throughput_bench [PACKAGES]\n"
                     "Throughput of a subscribed topic through the client stack (PACKAGES depth-market-data\n"
                     "packages, default 3000000) against a raw socket reading the same stream; targets:\n"
                     "at least 1,000,000 packages/s, and within 3x of the raw reader.\n",
                     1);
    uint32_t count = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 3000000;
    BenchSay(("streaming " + std::to_string(count) + " packages through the stack, then to a raw reader").c_str());
    size_t unitBytes = 0;
    double stack = StackRate(count, &unitBytes);
    double raw = unitBytes ? RawRate(count, unitBytes) : 0;
    if (stack <= 0 || raw <= 0) {
        fprintf(stderr, "throughput run failed\n");
        return 1;
    }
    printf("throughput, %u packages of %zu wire bytes on one subscribed topic\n", count, unitBytes);
    printf("  stack (one reactor thread): %12.0f packages/s (target >= 1,000,000) %s\n", stack,
           BenchVerdict(stack >= 1000000));
    printf("  raw socket, read and drop:  %12.0f packages/s\n", raw);
    printf("  ratio raw/stack: %.2fx (target <= 3x) %s\n", raw / stack, BenchVerdict(raw / stack <= 3.0));
    return 0;
}
