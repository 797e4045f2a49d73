// A new client's login while many clients stream answers: the benchmark
// writes the journal of a day of ORDERS resting orders, the simulated
// trading front runs in a child process of its own (forked before any
// thread) and reads the day back, and for each count N of streaming clients
// (bare connections, each asking for the day's orders a few times over and
// reading at full speed) a user API object connects, goes through the
// handshake and logs in, a few times one after the other. It prints, for
// each N, the time from Init to the login's answer (median and worst), the
// part of it the handshake took, and what the streaming clients read
// meanwhile, against the same with no client streaming (N = 0) of the same
// run.
//
// Usage: bench_login_under_load_bench [ORDERS] [--clients N]... [--logins K]

#include "bench/BenchArgs.h"
#include "bench/BenchDayOfOrders.h"
#include "bench/BenchOrder.h"
#include "bench/BenchSpi.h"
#include "bench/CFrontProcess.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/UserMessageTids.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

namespace {

const char kDay[] = "20240910";
// Queries each streaming client sends at once: its answers outlast the
// logins timed.
const int kQueriesPerStreamer = 8;
// What the benchmark waits at most for one login.
const auto kLoginCap = std::chrono::seconds(120);

TSimFrontOptions DayFrontOptions(const std::string& journal)
{
    TSimFrontOptions options;
    options.users["bench"] = "bench-password";
    options.strict = false; // the streaming clients query without a login
    options.tradingDay = kDay;
    options.journal = journal;
    return options;
}

// One unit of an order query of every order, as a bare connection sends it
// on the query topic.
std::string OrderQueryUnit(int32_t requestId)
{
    CZEBQryOrderField query;
    memset(&query, 0, sizeof(query));
    TTestPackage p;
    p.tid = TID_ReqQryOrder;
    p.series = 4;
    p.requestId = requestId;
    p.Add(g_CZEBQryOrderFieldDescribe.GetFieldID(), testfront::Pack(g_CZEBQryOrderFieldDescribe, query));
    return CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(p), CTestFrontCodec::METHOD_PLAIN);
}

// Bare connections that each ask for the day's orders and read whatever
// comes at full speed (one thread), counting the bytes.
class CStreamers
{
public:
    CStreamers(int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                close(fd);
                break;
            }
            std::string units;
            for (int q = 1; q <= kQueriesPerStreamer; ++q)
                units += OrderQueryUnit(q);
            if (send(fd, units.data(), units.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(units.size())) {
                close(fd);
                break;
            }
            m_fds.push_back(fd);
        }
        m_started.assign(m_fds.size(), false);
        m_reader = std::thread([this] { Read(); });
    }
    ~CStreamers()
    {
        m_stop = true;
        m_reader.join();
        for (int fd : m_fds)
            close(fd);
    }
    CStreamers(const CStreamers&) = delete;
    CStreamers& operator=(const CStreamers&) = delete;

    int Count() const { return static_cast<int>(m_fds.size()); }
    // Connections that have read some of their answers.
    int Started() const { return m_startedCount.load(); }
    uint64_t Bytes() const { return m_bytes.load(); }
    // Connections the front closed.
    int Closed() const { return m_closed.load(); }

private:
    void Read()
    {
        std::vector<pollfd> polled(m_fds.size());
        for (size_t i = 0; i < m_fds.size(); ++i)
            polled[i] = pollfd{m_fds[i], POLLIN, 0};
        static char buffer[1 << 16];
        while (!m_stop.load()) {
            if (poll(polled.data(), polled.size(), 10) <= 0)
                continue;
            for (size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].revents == 0)
                    continue;
                const ssize_t n = recv(polled[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n > 0) {
                    m_bytes.fetch_add(static_cast<uint64_t>(n));
                    if (!m_started[i]) {
                        m_started[i] = true;
                        ++m_startedCount;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    polled[i].fd = -1;
                    ++m_closed;
                }
            }
        }
    }

    std::vector<int> m_fds;
    std::vector<bool> m_started;
    std::atomic<int> m_startedCount{0};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

// The times of one login, in seconds (negative: it did not complete).
struct TLogin
{
    double handshake;
    double login;
};

TLogin TimeOneLogin(const std::string& flowPath, int port)
{
    CBenchSpi<CQuarnWevoUserSpi> spi;
    CQuarnWevoUserApi* api = CreateWevoUserApi(flowPath.c_str(), false, false);
    api->RegisterSpi(&spi);
    std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(2);
    const auto t0 = std::chrono::steady_clock::now();
    api->Init();
    TLogin result{-1, -1};
    const auto deadline = t0 + kLoginCap;
    while (!spi.m_connected.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (spi.m_connected.load()) {
        result.handshake = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        CZEBReqUserLoginField login = BenchSimLogin();
        if (api->ReqUserLogin(&login, 1) == 0) {
            while (!spi.m_answered.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (spi.m_answered.load() && spi.m_loggedIn.load())
                result.login = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    api->Release();
    return result;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A client of those that start at once: it logs in from its connection's
// callback and asks for every order of the day from its login's (on the
// API's own thread). When its Init was called, and the times of its
// handshake, its login's request and answer, and its query's last row, all
// from the start.
class CAtOnceSpi : public CBenchSpi<CQuarnWevoUserSpi>
{
public:
    explicit CAtOnceSpi(std::chrono::steady_clock::time_point start) : m_start(start) {}
    void OnFrontConnected() override
    {
        Stamp(&m_handshake);
        CBenchSpi<CQuarnWevoUserSpi>::OnFrontConnected();
        CZEBReqUserLoginField login = BenchSimLogin();
        Stamp(&m_loginSent);
        m_api->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CZEBRspUserLoginField* f, CZEBRspInfoField* info, int id, bool last) override
    {
        Stamp(&m_login);
        CBenchSpi<CQuarnWevoUserSpi>::OnRspUserLogin(f, info, id, last);
        CZEBQryOrderField query = CZEBQryOrderField();
        m_api->ReqQryOrder(&query, 2);
    }
    void OnRspQryOrder(CZEBOrderField*, CZEBRspInfoField*, int, bool last) override
    {
        if (last)
            Stamp(&m_answer);
    }
    void OnFrontDisconnected(int) override { m_lost.fetch_add(1); }
    CQuarnWevoUserApi* m_api = nullptr;
    std::atomic<int> m_lost{0};
    std::atomic<double> m_handshake{-1};
    std::atomic<double> m_loginSent{-1};
    std::atomic<double> m_login{-1};
    std::atomic<double> m_answer{-1};
    double init = 0;

private:
    void Stamp(std::atomic<double>* at)
    {
        if (at->load() < 0)
            at->store(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count());
    }
    const std::chrono::steady_clock::time_point m_start;
};

// N user API objects start at once; each logs in as soon as it is
// connected and asks for every order of the day as soon as it is logged in.
// Prints how long the handshakes took from each one's Init and the logins
// from their requests (median, worst, and how many handshakes took more
// than 20 s or did not end within the cap), and the answers.
bool AllAtOnce(const std::string& dir, int port, int n, int* run)
{
    std::vector<std::unique_ptr<CAtOnceSpi>> spis;
    std::vector<CQuarnWevoUserApi*> apis;
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        const std::string flowPath = dir + "/login" + std::to_string(++*run) + "/";
        mkdir(flowPath.c_str(), 0700);
        spis.emplace_back(new CAtOnceSpi(t0));
        CQuarnWevoUserApi* api = CreateWevoUserApi(flowPath.c_str(), false, false);
        spis.back()->m_api = api;
        api->RegisterSpi(spis.back().get());
        std::string a = address;
        api->RegisterFront(&a[0]);
        api->SubscribePrivateTopic(2);
        spis.back()->init = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        api->Init();
        apis.push_back(api);
    }
    const auto deadline = t0 + kLoginCap;
    for (;;) {
        int done = 0;
        for (const auto& spi : spis)
            done += spi->m_answer.load() >= 0 ? 1 : 0;
        if (done == n || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> handshakes;
    std::vector<double> logins;
    int late = 0;
    int missing = 0;
    int answered = 0;
    int lost = 0;
    double lastAnswer = 0;
    for (const auto& spi : spis) {
        const double handshake = spi->m_handshake.load();
        const double login = spi->m_login.load();
        const double answer = spi->m_answer.load();
        if (handshake >= 0)
            handshakes.push_back(handshake - spi->init);
        if (login >= 0)
            logins.push_back(login - spi->m_loginSent.load());
        late += handshake < 0 || handshake - spi->init > 20 ? 1 : 0;
        missing += login < 0 || !spi->m_loggedIn.load() ? 1 : 0;
        answered += answer >= 0 ? 1 : 0;
        lost += spi->m_lost.load();
        lastAnswer = std::max(lastAnswer, answer);
    }
    for (CQuarnWevoUserApi* api : apis)
        api->Release();
    printf("%3d clients at once, each logging in and asking for the day: handshake median %.1f ms, worst %.1f ms, "
           "%d past 20 s; login (from its request) median %.1f ms, worst %.1f ms; %d of %d answered whole, the last %.1f s after the "
           "start; %d session(s) lost%s\n",
           n, Median(handshakes) * 1000,
           handshakes.empty() ? -1.0 : *std::max_element(handshakes.begin(), handshakes.end()) * 1000, late,
           Median(logins) * 1000, logins.empty() ? -1.0 : *std::max_element(logins.begin(), logins.end()) * 1000,
           answered, n, lastAnswer, lost, missing == 0 ? "" : (" -- FAILED: " + std::to_string(missing) +
                                                             " login(s) not done").c_str());
    fflush(stdout);
    return missing == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* usage =
        "usage: bench_login_under_load_bench [ORDERS] [--clients N]... [--logins K]\n"
        "The simulated trading front restarted from a journal of ORDERS resting orders (default 20000), in a\n"
        "child process. With no client streaming, then for each --clients N (default 10, 50 and 150; the\n"
        "option may repeat), N bare connections each ask for every order of the day 8 times and read the\n"
        "answers at full speed; meanwhile a user API object connects, goes through the handshake and logs\n"
        "in, K times one after the other (--logins, default 5). Prints\n"
        "for each N the time from Init to the login's answer (median and worst), the handshake's part of it,\n"
        "and the median against the one with no client streaming.\n";
    BenchCommandLine(argc, argv, usage, 1, false, {"--clients", "--logins"});
    int orders = 20000;
    std::vector<int> counts = {0};
    int logins = 5;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--clients") == 0)
            counts.push_back(atoi(argv[++i]));
        else if (strcmp(argv[i], "--logins") == 0)
            logins = std::max(1, atoi(argv[++i]));
        else
            orders = atoi(argv[i]);
    }
    if (counts.size() == 1)
        counts.insert(counts.end(), {10, 50, 150});
    BenchSay("a new client's login while many clients stream answers of a day of orders");
    std::string dir;
    std::string journal;
    if (!BenchWriteDayOfOrders(kDay, orders, &dir, &journal))
        return 1;
    int status = 0;
    {
        CFrontProcess front(DayFrontOptions(journal));
        if (front.Port() == 0)
            status = 1;
        double unloaded = -1;
        int run = 0;
        for (size_t c = 0; c < counts.size() && status == 0; ++c) {
            const int n = counts[c];
            CStreamers streamers(front.Port(), n);
            // Every streaming client has its answers coming before the first
            // login (or the wait's cap has passed).
            const auto startBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (streamers.Started() < streamers.Count() && std::chrono::steady_clock::now() < startBy)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const uint64_t bytes0 = streamers.Bytes();
            const auto t0 = std::chrono::steady_clock::now();
            std::vector<double> handshakes;
            std::vector<double> times;
            int failed = 0;
            for (int k = 0; k < logins; ++k) {
                const std::string flowPath = dir + "/login" + std::to_string(++run) + "/";
                mkdir(flowPath.c_str(), 0700);
                const TLogin t = TimeOneLogin(flowPath, front.Port());
                if (t.login < 0) {
                    ++failed;
                    continue;
                }
                handshakes.push_back(t.handshake);
                times.push_back(t.login);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double streamedMb = double(streamers.Bytes() - bytes0) / (1024.0 * 1024.0);
            const double median = Median(times);
            if (n == 0)
                unloaded = median;
            char ratio[64] = "";
            if (unloaded > 0 && median > 0 && n > 0)
                snprintf(ratio, sizeof(ratio), " (%.1fx the unloaded one)", median / unloaded);
            printf("%3d clients streaming (%d started, %d cut): login median %.1f ms%s, worst %.1f ms, handshake "
                   "median %.1f ms; the streams read %.0f MB/s meanwhile%s\n",
                   streamers.Count(), streamers.Started(), streamers.Closed(), median * 1000, ratio,
                   times.empty() ? -1.0 : *std::max_element(times.begin(), times.end()) * 1000,
                   Median(handshakes) * 1000, seconds > 0 ? streamedMb / seconds : 0.0,
                   failed == 0 ? "" : (" -- FAILED: " + std::to_string(failed) + " login(s) not done").c_str());
            fflush(stdout);
            if (failed != 0 || streamers.Count() != n)
                status = 1;
        }
        // The largest count once more, every client a library client that
        // starts at once.
        if (status == 0 && counts.back() > 0 && !AllAtOnce(dir, front.Port(), counts.back(), &run))
            status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
