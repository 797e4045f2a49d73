// The simulated fronts' memory (resident set, VmRSS) as clients use them:
// each front runs in a child process of its own (forked before any thread),
// and its resident set is read from /proc at each step.
//
// - simfront, ordinary use: a user API object logs in and places ORDERS
//   resting orders (pipelined, every return awaited).
// - simfront, filled orders: a user API object logs in and places ORDERS
//   orders that fill, all at once (each sent again while the library's
//   request flow is full) and then with at most 1000 on their way: the
//   answered orders per second, the front's processor time (user and
//   system) per filled order, and its resident set after them.
// - simfront, a client that never reads: a bare connection sends 300,000
//   requests the front refuses (one answer each) and reads nothing; then it
//   closes.
// - mdfront, a client that never reads: a bare connection sends 100,000
//   subscription requests and reads nothing; then it closes.
//
// Usage: bench_fronts_memory_bench [ORDERS]

#include "bench/BenchArgs.h"
#include "bench/BenchOrder.h"
#include "bench/BenchSpi.h"
#include "bench/CFrontProcess.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "platform/SocketApi.h"
#include "tools/simfront/CSimMdFront.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/UserMessageTids.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The simulated trading front as the benchmark uses it.
TSimFrontOptions TradingOptions()
{
    TSimFrontOptions options;
    options.users["bench"] = "bench-password";
    options.strict = false; // the benchmark logs in without authenticating
    return options;
}

void Settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// A user API object on the front, with the private topic, logging in as
// the benchmark's user; *ok: whether it did.
CQuarnWevoUserApi* LogIn(int port, const std::string& flowPath, CBenchSpi<CQuarnWevoUserSpi>* spi, bool* ok)
{
    CQuarnWevoUserApi* api = CreateWevoUserApi(flowPath.c_str(), false, false);
    api->RegisterSpi(spi);
    std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(2);
    api->Init();
    CZEBReqUserLoginField login = BenchSimLogin();
    *ok = WaitForFlag(spi->m_connected) && api->ReqUserLogin(&login, 1) == 0 && WaitForFlag(spi->m_answered) &&
          spi->m_loggedIn;
    return api;
}

// Releases the object and removes its flow files.
void Release(CQuarnWevoUserApi* api, const std::string& flowPath)
{
    api->Release();
    for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con", "Private.con"})
        unlink((flowPath + name).c_str());
}

// Places the orders through a user API object; false when they did not all
// come back.
bool PlaceOrders(int port, int count, const std::string& flowPath)
{
    CBenchSpi<CQuarnWevoUserSpi> spi;
    bool ok = false;
    CQuarnWevoUserApi* api = LogIn(port, flowPath, &spi, &ok);
    CZEBInputOrderField order = BenchRestingOrder();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (int i = 1; ok && i <= count; ++i) {
        // At most 1000 orders on their way.
        while (i - spi.m_returns.load() > 1000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        snprintf(order.OrderRef, sizeof(order.OrderRef), "%d", i);
        ok = api->ReqInputOrder(&order, i) == 0;
    }
    while (ok && spi.m_returns.load() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ok = ok && spi.m_returns.load() >= count;
    Release(api, flowPath);
    return ok;
}

// Counts the fills too.
class CFillSpi : public CBenchSpi<CQuarnWevoUserSpi>
{
public:
    void OnRtnTrade(CZEBTradeField*) override { m_fills.fetch_add(1, std::memory_order_release); }
    void OnFrontDisconnected(int) override { m_lost.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> m_fills{0};
    std::atomic<int> m_lost{0};
};

// Places count orders that fill through a user API object, at most window
// on their way (0: all at once, each sent again while the request flow is
// full); the fills that came, and the sessions lost.
int FillOrders(int port, int count, int window, const std::string& flowPath, int* lost)
{
    CFillSpi spi;
    bool ok = false;
    CQuarnWevoUserApi* api = LogIn(port, flowPath, &spi, &ok);
    CZEBInputOrderField order = BenchRestingOrder();
    order.LimitPrice = 0.1510; // at the ask: the order fills
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (int i = 1; ok && i <= count && std::chrono::steady_clock::now() < deadline; ++i) {
        while (window > 0 && i - spi.m_fills.load() > window && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        snprintf(order.OrderRef, sizeof(order.OrderRef), "%d", i);
        while (api->ReqInputOrder(&order, i) != 0 && spi.m_lost.load() == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Until every fill came, or none came for 5 s (a session lost loses them).
    int seen = -1;
    auto lastChange = std::chrono::steady_clock::now();
    while (ok && spi.m_fills.load() < count && std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(5)) {
        if (spi.m_fills.load() != seen) {
            seen = spi.m_fills.load();
            lastChange = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int fills = spi.m_fills.load();
    *lost = spi.m_lost.load();
    Release(api, flowPath);
    return fills;
}

void FilledOrders(int count, int window, const std::string& flowPath)
{
    CFrontProcess front(TradingOptions());
    if (front.Port() == 0) {
        fprintf(stderr, "simfront did not start\n");
        return;
    }
    Settle();
    const double cpu0 = front.CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int lost = 0;
    const int fills = FillOrders(front.Port(), count, window, flowPath, &lost);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = front.CpuSeconds() - cpu0;
    Settle();
    const std::string how = window > 0 ? "at most " + std::to_string(window) + " on their way" : "sent at once";
    printf("simfront, filled orders (%s): %d of %d filled in %.1f s, %.0f answered orders/s, %.1f us of the "
           "front's processor time per filled order, %.1f MB after them%s\n",
           how.c_str(), fills, count, seconds, fills / seconds, fills > 0 ? cpu * 1e6 / fills : 0.0, front.RssMb(),
           fills < count || lost > 0 ? (" -- FAILED: " + std::to_string(lost) + " session(s) lost").c_str() : "");
}

// A bare connection that sends count copies of the package and never
// reads; answers how many it sent before the front closed it.
int SendWithoutReading(int port, TTestPackage package, int count, int* fdOut)
{
    int fd = SocketOpen(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    SocketSetOption(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    *fdOut = fd;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 0;
    int sent = 0;
    for (; sent < count; ++sent) {
        package.requestId = sent + 1;
        const std::string unit =
            CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(package), CTestFrontCodec::METHOD_PLAIN);
        size_t done = 0;
        while (done < unit.size()) {
            const ssize_t n = SocketSend(fd, unit.data() + done, unit.size() - done, 0);
            if (n <= 0)
                return sent;
            done += static_cast<size_t>(n);
        }
    }
    return sent;
}

// The front made with options (a trading or a market-data front's).
template <class TOptions>
void NeverReads(const char* name, const TOptions& options, const TTestPackage& package, int count)
{
    CFrontProcess front(options);
    if (front.Port() == 0) {
        fprintf(stderr, "%s did not start\n", name);
        return;
    }
    Settle();
    const double start = front.RssMb();
    int fd = -1;
    const int sent = SendWithoutReading(front.Port(), package, count, &fd);
    Settle();
    const double during = front.RssMb();
    CloseSocket(fd);
    Settle();
    const double after = front.RssMb();
    printf("%s, a client that never reads: %.1f MB at the start, %.1f MB after %d of %d requests sent%s, "
           "%.1f MB after it closed\n",
           name, start, during, sent, count, sent < count ? " (cut off)" : "", after);
}

} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_fronts_memory_bench [ORDERS]\n"
                     "The simulated fronts' resident set (VmRSS, each front in a child process): simfront\n"
                     "before and after ORDERS resting orders through a user API object (default 100000);\n"
                     "simfront with ORDERS orders that fill, sent at once and then 1000 at a time: answered\n"
                     "orders per second, the front's processor time per filled order, its resident set;\n"
                     "simfront with a client that sends 300000 refused requests and never reads; mdfront\n"
                     "with a client that sends 100000 subscriptions and never reads (each also after the\n"
                     "client closed).\n",
                     1);
    const int orders = argc > 1 ? atoi(argv[1]) : 100000;
    BenchSay("the simulated fronts' resident set: orders, then clients that never read");
    char dir[] = "/tmp/kqbench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    {
        CFrontProcess front(TradingOptions());
        if (front.Port() == 0)
            return 1;
        Settle();
        const double start = front.RssMb();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = PlaceOrders(front.Port(), orders, std::string(dir) + "/");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Settle();
        printf("simfront, ordinary use: %.1f MB at the start, %.1f MB after %d resting orders (%.1f s)%s\n", start,
               front.RssMb(), orders, seconds, ok ? "" : " -- FAILED: not every return came");
    }
    FilledOrders(orders, 0, std::string(dir) + "/");
    FilledOrders(orders, 1000, std::string(dir) + "/");
    rmdir(dir);

    TTestPackage refused;
    refused.tid = TID_ReqQryExchange;
    refused.series = 4;
    CZEBQryExchangeField query;
    memset(&query, 0, sizeof(query));
    refused.Add(g_CZEBQryExchangeFieldDescribe.GetFieldID(), testfront::Pack(g_CZEBQryExchangeFieldDescribe, query));
    NeverReads("simfront", TradingOptions(), refused, 300000);

    TTestPackage subscribe;
    subscribe.tid = TID_SubscribeMarketData;
    subscribe.series = 1;
    CZEBSpecificInstrumentField instrument;
    memset(&instrument, 0, sizeof(instrument));
    strcpy(instrument.InstrumentID, "10007001");
    subscribe.Add(g_CZEBSpecificInstrumentFieldDescribe.GetFieldID(),
                  testfront::Pack(g_CZEBSpecificInstrumentFieldDescribe, instrument));
    NeverReads("mdfront", TSimMdFrontOptions(), subscribe, 100000);
    return 0;
}
