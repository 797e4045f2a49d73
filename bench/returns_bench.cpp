// Order returns on the private topic through the trader library: the trading
// test front streams them flat out (one CZEBOrderField each, plain units)
// after the login, and the library takes them on its one reactor thread,
// decodes them and hands each to the application's OnRtnOrder.
// 1. Counted in the flow files, as an application runs it.
// 2. The same stream counted in memory only (no flow file at all).
// 3. A raw socket that asks a front for the same stream and reads and drops
//    the bytes.
// Returns per second, timed from the first tenth of the stream to its end.
// Targets: at least 2,000,000 returns/s counted in the flow files, and
// within 1.5x of the in-memory count. The front's thread, the library's
// threads and this program's main thread each get a core of their own,
// taken in order from the cores the program may run on (start it under
// taskset to choose them).

#include "bench/BenchArgs.h"
#include "bench/BenchPin.h"
#include "bench/BenchSpi.h"
#include "bench/RawTopicSocket.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestFront.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/CTestTradingFront.h"
#include "tools/testfront/FieldPacking.h"
#include "traderapi/CWevoTraderApiImpl.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/UserMessageTids.h"
#include "xmpprotocol/CXMPSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <set>
#include <vector>

namespace {
typedef std::chrono::steady_clock Clock;

const uint16_t kPrivateTopic = 2;

TTestPackage OrderReturn()
{
    CZEBOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.OrderRef, "bench");
    strcpy(order.InstrumentID, "IO2412-C-4000");
    TTestPackage p;
    p.tid = TID_RtnOrder;
    p.Add(g_CZEBOrderFieldDescribe.GetFieldID(), testfront::Pack(g_CZEBOrderFieldDescribe, order));
    return p;
}

// Plain units: the test front codes each unit it sends coded on its own
// thread, which would hold the stream down to its pace.
TTestFrontOptions PlainUnits()
{
    TTestFrontOptions options;
    options.compress = TTestFrontOptions::COMPRESS_PLAIN;
    return options;
}

class CReturnSpi : public zrn_kavi::CQuarnWevoTraderSpi
{
public:
    void OnFrontConnected() override { m_connected = true; }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField*, int, bool) override { m_loggedIn = true; }
    void OnRtnOrder(CZEBOrderField*) override
    {
        m_returns.store(m_returns.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<uint32_t> m_returns{0};
};

// The user API object as the trader library makes it, its counts then kept
// in memory only.
CQuarnWevoUserApi* CreateCountingInMemory(const char* flowPath, bool udp, bool multicast)
{
    CQuarnWevoUserApi* api = CreateWevoUserApi(flowPath, udp, multicast);
    if (api != nullptr)
        static_cast<CQuarnWevoUserApiImpl*>(api)->KeepCountsInMemoryOnly();
    return api;
}

// Time the threads spent on a core so far, in nanoseconds (the kernel's
// scheduler statistics): what they cost, whatever else the machine runs.
uint64_t CpuNanos(const std::vector<pid_t>& tids)
{
    uint64_t total = 0;
    for (pid_t tid : tids) {
        std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
        if (FILE* f = fopen(path.c_str(), "r")) {
            unsigned long long ns = 0;
            if (fscanf(f, "%llu", &ns) == 1)
                total += ns;
            fclose(f);
        }
    }
    return total;
}

struct TRate
{
    double perSecond = 0;
    double cpuNanosEach = 0; // the library's threads' time on a core per return
};

// Between the first tenth of the stream and its end, as the counter that
// reaches count shows it.
template <class TCounter>
TRate RateOf(const TCounter& received, uint32_t count, const std::vector<pid_t>& threads)
{
    uint32_t start = count / 10;
    while (received() < start)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    auto t0 = Clock::now();
    uint64_t cpu0 = CpuNanos(threads);
    uint32_t first = received();
    while (received() < count)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    TRate rate;
    rate.perSecond = (count - first) / secs;
    rate.cpuNanosEach = double(CpuNanos(threads) - cpu0) / (count - first);
    return rate;
}

TRate TraderRate(uint32_t count, const std::string& flowPath, bool inMemory, const CBenchPin& pin)
{
    CTestTradingFront front(TTradingFrontOptions(), PlainUnits());
    std::set<pid_t> before = CBenchPin::Threads();
    if (!front.Start())
        return TRate();
    pin.PinAll(CBenchPin::NewThreads(before), 0);
    CReturnSpi spi;
    before = CBenchPin::Threads();
    CWevoTraderApiImpl* api =
        CWevoTraderApiImpl::Create(flowPath.c_str(), inMemory ? &CreateCountingInMemory : &CreateWevoUserApi);
    if (api == nullptr)
        return TRate();
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(1);
    api->Init();
    // The library's threads (its reactor, its connect thread) share one core.
    std::vector<pid_t> library = CBenchPin::NewThreads(before);
    for (pid_t tid : library)
        CBenchPin::Pin(tid, pin.Cpu(1));
    TRate rate;
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "bench");
    if (WaitForFlag(spi.m_connected) && api->ReqUserLogin(&login, 1) == 0 && WaitForFlag(spi.m_loggedIn)) {
        front.GetFront()->StartPush(kPrivateTopic, OrderReturn(), 0, count);
        rate = RateOf([&] { return spi.m_returns.load(std::memory_order_acquire); }, count, library);
    } else
        fprintf(stderr, "no login\n");
    api->Release();
    front.Stop();
    return rate;
}

// Counts the data units of a stream as it is read (XMP units of type 2;
// keep-alives are not counted).
class CUnitCounter
{
public:
    void Feed(const char* data, size_t length)
    {
        while (length > 0) {
            if (m_skip > 0) {
                size_t n = std::min(m_skip, length);
                m_skip -= n;
                data += n;
                length -= n;
                continue;
            }
            m_header[m_have++] = *data++;
            --length;
            if (m_have == CTestFrontCodec::kXmpHeaderSize) {
                m_have = 0;
                m_skip = static_cast<uint8_t>(m_header[1]) + CTestFrontCodec::GetU16(m_header + 2);
                if (m_header[0] == 2)
                    ++m_units;
            }
        }
    }
    uint32_t Units() const { return m_units; }

private:
    char m_header[CTestFrontCodec::kXmpHeaderSize] = {};
    size_t m_have = 0;
    size_t m_skip = 0;
    uint32_t m_units = 0;
};

// The same stream asked for by a plain socket (a login naming the topic)
// and read as much at a time as a session reads, and dropped, its units
// counted.
double RawRate(uint32_t count, const CBenchPin& pin)
{
    TTestFrontOptions options = PlainUnits();
    options.echoUnscripted = false;
    CTestFront front(options);
    std::set<pid_t> before = CBenchPin::Threads();
    if (!front.Start())
        return 0;
    pin.PinAll(CBenchPin::NewThreads(before), 0);
    CBenchPin::Pin(CBenchPin::Self(), pin.Cpu(1));
    int fd = OpenRawTopicSocket(&front, kPrivateTopic);
    if (fd < 0)
        return 0;
    front.StartPush(kPrivateTopic, OrderReturn(), 0, count);
    std::vector<char> buffer(XMP_SESSION_READ_BUFFER);
    CUnitCounter units;
    const uint32_t mark = count / 10;
    uint32_t first = 0;
    Clock::time_point t0;
    while (units.Units() < count) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        bool before = units.Units() < mark;
        units.Feed(buffer.data(), static_cast<size_t>(n));
        if (before && units.Units() >= mark) {
            t0 = Clock::now();
            first = units.Units();
        }
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fd);
    front.Stop();
    CBenchPin::Pin(CBenchPin::Self(), pin.Cpu(2));
    if (units.Units() < count)
        return 0;
    return (count - first) / secs;
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_returns_bench [RETURNS] [--rounds N]\n"
                     "Order returns on the private topic, streamed flat out by the trading test front through\n"
                     "the trader library to OnRtnOrder on its one reactor thread (RETURNS, default 2000000):\n"
                     "counted in the flow files, then counted in memory only, N rounds of both (default 3),\n"
                     "then read by a raw socket. The best round of each is compared (a busy machine slows\n"
                     "some rounds down). Targets: at least 2,000,000 returns/s with the flow files, and\n"
                     "within 1.5x of the in-memory count. Threads are pinned one a core from the cores\n"
                     "allowed (use taskset).\n",
                     1, false, {"--rounds"});
    uint32_t count = 2000000;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[++i]);
        else
            count = static_cast<uint32_t>(atoi(argv[i]));
    }
    BenchSay(("streaming " + std::to_string(count) + " order returns through the trader library, " +
              std::to_string(rounds) + " rounds counted in flow files and counted in memory, then to a raw reader")
                 .c_str());
    CBenchPin pin;
    CBenchPin::Pin(CBenchPin::Self(), pin.Cpu(2));
    char dir[] = "/tmp/kqbench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    TRate inFiles, inMemory;
    bool failed = false;
    for (int round = 1; round <= rounds && !failed; ++round) {
        // Each run on flow files of its own: the front of the run numbers
        // the topic anew.
        std::string prefix = std::string(dir) + "/" + std::to_string(round);
        TRate files = TraderRate(count, prefix + "-files-", false, pin);
        TRate memory = TraderRate(count, prefix + "-memory-", true, pin);
        fprintf(stderr, "-- round %d: flow files %.0f returns/s (%.0f ns CPU each), memory %.0f returns/s (%.0f ns)\n",
                round, files.perSecond, files.cpuNanosEach, memory.perSecond, memory.cpuNanosEach);
        failed = files.perSecond <= 0 || memory.perSecond <= 0;
        if (files.perSecond > inFiles.perSecond)
            inFiles = files;
        if (memory.perSecond > inMemory.perSecond)
            inMemory = memory;
        for (const char* kind : {"-files-", "-memory-"})
            for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con", "Private.con"})
                unlink((prefix + kind + name).c_str());
    }
    rmdir(dir);
    double raw = failed ? 0 : RawRate(count, pin);
    if (failed || raw <= 0) {
        fprintf(stderr, "stream run failed\n");
        return 1;
    }
    TTestPackage templ = OrderReturn();
    templ.series = kPrivateTopic;
    printf("order returns on the private topic, %u returns of %zu wire bytes, one reactor thread, best of %d\n",
           count,
           CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(templ), CTestFrontCodec::METHOD_PLAIN).size(),
           rounds);
    printf("  counted in flow files: %12.0f returns/s (target >= 2,000,000) %s   library CPU %6.0f ns a return\n",
           inFiles.perSecond, BenchVerdict(inFiles.perSecond >= 2000000), inFiles.cpuNanosEach);
    printf("  counted in memory:     %12.0f returns/s                              library CPU %6.0f ns a return\n",
           inMemory.perSecond, inMemory.cpuNanosEach);
    printf("  raw socket, read/drop: %12.0f returns/s\n", raw);
    printf("  ratio memory/files: %.2fx (target <= 1.5x) %s\n", inMemory.perSecond / inFiles.perSecond,
           BenchVerdict(inMemory.perSecond / inFiles.perSecond <= 1.5));
    printf("  ratio raw/files:    %.2fx\n", raw / inFiles.perSecond);
    return 0;
}
