// A query of a trading day of many orders from the simulated trading front:
// the benchmark writes the journal of a day of ORDERS resting orders, the
// front runs in a child process of its own (forked before any thread) and
// reads the day back from it, and a user API object logs in, sends one
// ReqQryOrder and reads the answer at full speed. It prints the time from
// the query to the callback of its last row, and the front's resident set
// (VmRSS) before the query against its peak during it (VmHWM, reset just
// before the query through /proc/PID/clear_refs) and after it, with the
// front's processor time (user and system) for the answer.
//
// Usage: bench_order_query_bench [ORDERS] [--cap MB]

#include "bench/BenchArgs.h"
#include "bench/BenchDayOfOrders.h"
#include "bench/BenchOrder.h"
#include "bench/BenchSpi.h"
#include "bench/CFrontProcess.h"
#include "tools/simfront/CSimTradingFront.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/UserMessageTids.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace {

const char kDay[] = "20240910";

// The front, restarted from the journal, holding at most cap bytes for a
// client.
TSimFrontOptions DayFrontOptions(const std::string& journal, size_t cap)
{
    TSimFrontOptions options;
    options.users["bench"] = "bench-password";
    options.strict = false; // the benchmark logs in without authenticating
    options.tradingDay = kDay;
    options.journal = journal;
    options.maxQueuedBytes = cap;
    return options;
}

// Counts the rows of the order query, its last answer and lost sessions.
class CQuerySpi : public CBenchSpi<CQuarnWevoUserSpi>
{
public:
    void OnRspQryOrder(CZEBOrderField* order, CZEBRspInfoField*, int, bool last) override
    {
        if (order != nullptr)
            m_rows.fetch_add(1, std::memory_order_relaxed);
        if (last)
            m_last = true;
    }
    void OnFrontDisconnected(int) override { m_lost.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> m_rows{0};
    std::atomic<bool> m_last{false};
    std::atomic<int> m_lost{0};
};

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_order_query_bench [ORDERS] [--cap MB]\n"
                        "The simulated trading front restarted from a journal of ORDERS resting orders (default\n"
                        "100000), in a child process: a user API object sends one ReqQryOrder and reads the\n"
                        "answer at full speed. Prints the time from the query to its last row, and the front's\n"
                        "resident set before the query, its peak during it (VmHWM, reset before the query) and\n"
                        "after it, with the front's processor time for the answer. --cap: what the front holds\n"
                        "for a client before it cuts the client off, in MB (default 16).\n";
    BenchCommandLine(argc, argv, usage, 1, false, {"--cap"});
    int orders = 100000;
    size_t capMb = 16;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--cap") == 0)
            capMb = static_cast<size_t>(atol(argv[++i]));
        else
            orders = atoi(argv[i]);
    }
    BenchSay("a query of a day of many orders from the simulated trading front");
    std::string dir;
    std::string journal;
    if (!BenchWriteDayOfOrders(kDay, orders, &dir, &journal))
        return 1;
    const std::string flowPath = dir + "/";
    int status = 0;
    {
        const auto startAt = std::chrono::steady_clock::now();
        CFrontProcess front(DayFrontOptions(journal, capMb << 20));
        const double startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startAt).count();
        if (front.Port() == 0) {
            status = 1;
        } else {
            CQuerySpi spi;
            CQuarnWevoUserApi* api = CreateWevoUserApi(flowPath.c_str(), false, false);
            api->RegisterSpi(&spi);
            std::string address = "tcp://127.0.0.1:" + std::to_string(front.Port());
            api->RegisterFront(&address[0]);
            api->SubscribePrivateTopic(2);
            api->Init();
            CZEBReqUserLoginField login = BenchSimLogin();
            const bool ok = WaitForFlag(spi.m_connected) && api->ReqUserLogin(&login, 1) == 0 &&
                            WaitForFlag(spi.m_answered) && spi.m_loggedIn;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double before = front.StatusMb("VmRSS");
            const bool reset = front.ResetPeak();
            const double cpu0 = front.CpuSeconds();
            CZEBQryOrderField query = CZEBQryOrderField();
            const auto t0 = std::chrono::steady_clock::now();
            const bool sent = ok && api->ReqQryOrder(&query, 2) == 0;
            const auto deadline = t0 + std::chrono::minutes(5);
            while (sent && !spi.m_last.load() && spi.m_lost.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double cpu = front.CpuSeconds() - cpu0;
            const double peak = front.StatusMb("VmHWM");
            const double after = front.StatusMb("VmRSS");
            const int rows = spi.m_rows.load();
            printf("order query of a day of %d orders (cap %zu MB): %d rows, the last %.3f s after the query "
                   "(%.0f rows/s), the front's processor time %.3f s; the front's resident set %.1f MB before the "
                   "query, its peak during it %.1f MB (%+.1f MB), %.1f MB after it (front started in %.1f s)%s%s\n",
                   orders, capMb, rows, seconds, rows / seconds, cpu, before, peak, peak - before, after, startSeconds,
                   reset ? "" : " (peak not reset: it includes the start)",
                   rows == orders && spi.m_last.load() && spi.m_lost.load() == 0
                       ? ""
                       : (" -- FAILED: " + std::to_string(spi.m_lost.load()) + " session(s) lost").c_str());
            status = rows == orders ? 0 : 1;
            api->Release();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
