// Where the time of one request and its answer goes, hop by hop, on the paths
// of the latency benchmark (same fronts, same pinning; run it under taskset
// with at least three cores), back to back and after 100 us idle:
//   t0 the application calls Req...      t1 Req... returns
//   t2 the front's recv returns          t3 the front's send returns
//   tr the client's recv returns         t4 the callback is entered
//   t5 the callback returns to the library
// and the same for a raw TCP ping-pong of the same wire sizes (send, peer
// recv, peer send, recv).
//
// One clock (steady_clock) on every thread. The library is not touched: the
// socket calls of the whole process (library, fronts, ping-pong) go through
// send/recv/write/read defined below, which stamp around the C library's own. The
// thread that wrote the request tells whether the request was written from
// the caller's thread (direct) or handed to the client's reactor (the
// caller's write to the reactor's wake-up descriptor is counted as well).
//
// Every hop is a median / p99 of its own over the timed requests: the rows
// do not add up to the total.
//
// Usage: bench_hops_bench [requests]

#include "bench/BenchArgs.h"
#include "bench/BenchLatencyPaths.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
enum EOp : int16_t
{
    OP_SEND,
    OP_RECV,
    OP_WRITE,
    OP_READ,
    OP_CALL,     // the application's Req... call
    OP_CALLBACK, // the callback that completes a request
};

struct TStamp
{
    int64_t enter; // ns on the steady clock
    int64_t ret;
    int32_t n;
    int16_t op;
};

struct TThreadLog
{
    pid_t tid;
    std::vector<TStamp> stamps;
};

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One log per thread and run; a thread registers on its first stamp of a run.
std::atomic<bool> g_recording{false};
std::atomic<int> g_run{0};
size_t g_reserve = 0;
std::mutex g_logsLock;
std::vector<std::unique_ptr<TThreadLog>> g_logs;
thread_local TThreadLog* t_log = nullptr;
thread_local int t_run = -1;

void Record(EOp op, int64_t enter, int64_t ret, long n)
{
    int run = g_run.load(std::memory_order_acquire);
    if (t_run != run)
    {
        std::unique_ptr<TThreadLog> log(new TThreadLog);
        log->tid = static_cast<pid_t>(syscall(SYS_gettid));
        log->stamps.reserve(g_reserve);
        std::lock_guard<std::mutex> guard(g_logsLock);
        t_log = log.get();
        t_run = run;
        g_logs.push_back(std::move(log));
    }
    t_log->stamps.push_back(TStamp{enter, ret, static_cast<int32_t>(n), op});
}

// Starts a run: the threads of the previous one are gone (fronts stopped,
// libraries released), so their logs go.
void StartRecording(size_t stampsPerThread)
{
    std::lock_guard<std::mutex> guard(g_logsLock);
    g_logs.clear();
    g_reserve = stampsPerThread;
    g_run.fetch_add(1, std::memory_order_release);
    g_recording.store(true, std::memory_order_release);
}

void StopRecording()
{
    g_recording.store(false, std::memory_order_release);
}

template <class F>
F RealFunction(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

// The process's socket calls, stamped while a run records (visible, so that
// the trader library's calls come here too).
extern "C" __attribute__((visibility("default"))) ssize_t send(int fd, const void* data, size_t length, int flags)
{
    typedef ssize_t (*TSend)(int, const void*, size_t, int);
    static TSend real = RealFunction<TSend>("send");
    if (!g_recording.load(std::memory_order_relaxed))
        return real(fd, data, length, flags);
    int64_t enter = Now();
    ssize_t n = real(fd, data, length, flags);
    Record(OP_SEND, enter, Now(), n);
    return n;
}

extern "C" __attribute__((visibility("default"))) ssize_t recv(int fd, void* buffer, size_t length, int flags)
{
    typedef ssize_t (*TRecv)(int, void*, size_t, int);
    static TRecv real = RealFunction<TRecv>("recv");
    if (!g_recording.load(std::memory_order_relaxed))
        return real(fd, buffer, length, flags);
    int64_t enter = Now();
    ssize_t n = real(fd, buffer, length, flags);
    if (n > 0)
        Record(OP_RECV, enter, Now(), n);
    return n;
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data, size_t length)
{
    typedef ssize_t (*TWrite)(int, const void*, size_t);
    static TWrite real = RealFunction<TWrite>("write");
    if (!g_recording.load(std::memory_order_relaxed))
        return real(fd, data, length);
    int64_t enter = Now();
    ssize_t n = real(fd, data, length);
    Record(OP_WRITE, enter, Now(), n);
    return n;
}

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t length)
{
    typedef ssize_t (*TRead)(int, void*, size_t);
    static TRead real = RealFunction<TRead>("read");
    if (!g_recording.load(std::memory_order_relaxed))
        return real(fd, buffer, length);
    int64_t enter = Now();
    ssize_t n = real(fd, buffer, length);
    if (n > 0)
        Record(OP_READ, enter, Now(), n);
    return n;
}

namespace
{
// The benchmark's callbacks, stamping the request call and the callback that
// completes it (entered, and returning once the application has been told).
template <class TSpiBase>
class CHopSpi : public CBenchSpi<TSpiBase>
{
public:
    int Request(const std::function<int(int)>& request, int i)
    {
        int64_t enter = Now();
        int result = request(i);
        Record(OP_CALL, enter, Now(), i);
        return result;
    }
    void OnRtnOrder(CZEBOrderField* order) override
    {
        int64_t enter = Now();
        CBenchSpi<TSpiBase>::OnRtnOrder(order);
        Record(OP_CALLBACK, enter, Now(), 0);
    }
    void OnRspQryMaxOrderVolume(CZEBQryMaxOrderVolumeField* field, CZEBRspInfoField* info, int requestId,
                                bool last) override
    {
        int64_t enter = Now();
        CBenchSpi<TSpiBase>::OnRspQryMaxOrderVolume(field, info, requestId, last);
        Record(OP_CALLBACK, enter, Now(), 0);
    }
};

enum ERole
{
    ROLE_APP,     // the application's thread (the raw ping-pong's client)
    ROLE_CLIENT,  // the library's threads
    ROLE_FRONT,   // the front's threads (the raw ping-pong's peer)
};

struct TEvent
{
    TStamp stamp;
    ERole role;
};

// Every stamp of the run, by the time it was taken.
std::vector<TEvent> Collect(bool raw)
{
    pid_t app = CBenchPin::Self();
    std::vector<TEvent> events;
    std::lock_guard<std::mutex> guard(g_logsLock);
    for (const std::unique_ptr<TThreadLog>& log : g_logs)
    {
        ERole role = log->tid == app ? ROLE_APP
                     : raw || BenchFrontThreads().count(log->tid) != 0 ? ROLE_FRONT
                                                                        : ROLE_CLIENT;
        for (const TStamp& s : log->stamps)
            events.push_back(TEvent{s, role});
    }
    std::sort(events.begin(), events.end(),
              [](const TEvent& a, const TEvent& b) { return a.stamp.enter < b.stamp.enter; });
    return events;
}

struct THop
{
    const char* name;
    std::vector<double> us;
};

struct TPhase
{
    std::vector<THop> hops;
    int requests = 0;
    int incomplete = 0;
    int direct = 0;  // the request written from the caller's thread, within the call
    int wakeups = 0; // the caller called write() (the reactor's wake-up) within the call
    int lateTurns = 0; // the client's reactor read that wake-up after the answer was sent
};

void Add(TPhase& phase, size_t hop, int64_t from, int64_t to)
{
    phase.hops[hop].us.push_back(static_cast<double>(to - from) / 1000.0);
}

enum ELibraryHop
{
    H_CALL,
    H_WRITE,
    H_WAKE,
    H_REST,
    H_CALL_TO_RECV,
    H_SEND_TO_RECV,
    H_FRONT,
    H_FRONT_TO_CLIENT_RECV,
    H_FRONT_SEND_TO_CLIENT_RECV,
    H_WAKE_TURN,
    H_DECODE,
    H_FRONT_TO_CALLBACK,
    H_CALLBACK,
    H_TOTAL,
};

TPhase NewLibraryPhase()
{
    TPhase phase;
    for (const char* name : {"t1-t0 Req... call (build, publish, direct write)",
                             "      of which the direct send",
                             "      of which the caller's write() (wake-up)",
                             "      the rest (build, publish: no system call)",
                             "t2-t1 call returns -> front recv returns",
                             "t2-tw request send returns -> front recv",
                             "t3-t2 front work (recv returns -> send returns)",
                             "tr-t3 front send -> client recv returns",
                             "tr-t3s front send entered -> client recv returns",
                             "tk-t3 client reactor's wake-up read - front send",
                             "t4-tr client recv -> callback (decode, dispatch)",
                             "t4-t3 front send -> callback entered",
                             "t5-t4 callback",
                             "t4-t0 total to the callback"})
        phase.hops.push_back(THop{name, {}});
    return phase;
}

// The stamps of the requests [first, first + count) (numbered from 0 in the
// order of the calls), each taken between its call and the next one.
TPhase LibraryPhase(const std::vector<TEvent>& events, int first, int count)
{
    TPhase phase = NewLibraryPhase();
    std::vector<size_t> calls;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].stamp.op == OP_CALL)
            calls.push_back(i);
    for (int k = first; k < first + count && static_cast<size_t>(k) < calls.size(); ++k)
    {
        ++phase.requests;
        const TStamp& call = events[calls[static_cast<size_t>(k)]].stamp;
        size_t end = static_cast<size_t>(k) + 1 < calls.size() ? calls[static_cast<size_t>(k) + 1] : events.size();
        const TEvent* requestSend = nullptr;
        const TStamp* callback = nullptr;
        const TStamp* wakeup = nullptr;
        // What the window holds: stamps entered from this call to the next.
        // The front's and the client's recv were entered before the call
        // (they wait in it): those are looked for by return time below.
        for (size_t i = calls[static_cast<size_t>(k)] + 1; i < end; ++i)
        {
            const TEvent& e = events[i];
            if (e.stamp.op == OP_SEND && e.role != ROLE_FRONT && requestSend == nullptr && e.stamp.n > 0)
                requestSend = &e;
            if (e.stamp.op == OP_WRITE && e.role == ROLE_APP && e.stamp.ret <= call.ret && wakeup == nullptr)
                wakeup = &e.stamp;
            if (e.stamp.op == OP_CALLBACK && callback == nullptr)
                callback = &e.stamp;
        }
        if (requestSend == nullptr || callback == nullptr)
        {
            ++phase.incomplete;
            continue;
        }
        int64_t tw = requestSend->stamp.ret;
        int64_t windowEnd = end < events.size() ? events[end].stamp.enter : INT64_MAX;
        // The front's first recv returned once the request's send had begun
        // (loopback may wake the front before that send returns), the
        // front's last send entered after it and before the callback, the
        // client's last recv returned between that send and the callback.
        const TStamp* frontRecv = nullptr;
        const TStamp* frontSend = nullptr;
        const TStamp* clientRecv = nullptr;
        // Nothing of this request was entered before the previous call.
        size_t from = k > 0 ? calls[static_cast<size_t>(k) - 1] : 0;
        for (size_t i = from; i < events.size() && events[i].stamp.enter < windowEnd; ++i)
        {
            const TStamp& e = events[i].stamp;
            if (events[i].role == ROLE_FRONT && e.op == OP_RECV && frontRecv == nullptr &&
                e.ret >= requestSend->stamp.enter)
                frontRecv = &e;
        }
        for (size_t i = from; frontRecv != nullptr && i < events.size() && events[i].stamp.enter < windowEnd; ++i)
        {
            const TStamp& e = events[i].stamp;
            if (events[i].role == ROLE_FRONT && e.op == OP_SEND && e.enter >= frontRecv->ret &&
                e.enter < callback->enter)
                frontSend = &e;
        }
        for (size_t i = from; frontSend != nullptr && i < events.size() && events[i].stamp.enter < windowEnd; ++i)
        {
            const TStamp& e = events[i].stamp;
            if (events[i].role == ROLE_CLIENT && e.op == OP_RECV && e.ret >= frontSend->enter &&
                e.ret <= callback->enter && (clientRecv == nullptr || e.ret > clientRecv->ret))
                clientRecv = &e;
        }
        // The client's reactor reading its wake-up descriptor (the turn the
        // caller's write started), last before it reads the answer.
        const TStamp* wakeRead = nullptr;
        for (size_t i = from; clientRecv != nullptr && i < events.size() && events[i].stamp.enter < windowEnd; ++i)
        {
            const TStamp& e = events[i].stamp;
            if (events[i].role == ROLE_CLIENT && e.op == OP_READ && e.ret >= call.enter && e.ret <= clientRecv->ret)
                wakeRead = &e;
        }
        if (frontSend == nullptr || frontRecv == nullptr || clientRecv == nullptr)
        {
            ++phase.incomplete;
            continue;
        }
        bool direct = requestSend->role == ROLE_APP && tw <= call.ret;
        phase.direct += direct ? 1 : 0;
        phase.wakeups += wakeup != nullptr ? 1 : 0;
        Add(phase, H_CALL, call.enter, call.ret);
        if (direct)
            Add(phase, H_WRITE, requestSend->stamp.enter, tw);
        if (wakeup != nullptr)
            Add(phase, H_WAKE, wakeup->enter, wakeup->ret);
        if (direct && wakeup != nullptr)
            Add(phase, H_REST, 0,
                (call.ret - call.enter) - (tw - requestSend->stamp.enter) - (wakeup->ret - wakeup->enter));
        Add(phase, H_CALL_TO_RECV, call.ret, frontRecv->ret);
        Add(phase, H_SEND_TO_RECV, tw, frontRecv->ret);
        Add(phase, H_FRONT, frontRecv->ret, frontSend->ret);
        Add(phase, H_FRONT_TO_CLIENT_RECV, frontSend->ret, clientRecv->ret);
        Add(phase, H_FRONT_SEND_TO_CLIENT_RECV, frontSend->enter, clientRecv->ret);
        if (wakeRead != nullptr)
        {
            Add(phase, H_WAKE_TURN, frontSend->ret, wakeRead->ret);
            phase.lateTurns += wakeRead->ret > frontSend->ret ? 1 : 0;
        }
        Add(phase, H_DECODE, clientRecv->ret, callback->enter);
        Add(phase, H_FRONT_TO_CALLBACK, frontSend->ret, callback->enter);
        Add(phase, H_CALLBACK, callback->enter, callback->ret);
        Add(phase, H_TOTAL, call.enter, callback->enter);
    }
    return phase;
}

enum ERawHop
{
    R_SEND,
    R_SEND_TO_RECV,
    R_PEER,
    R_PEER_TO_RECV,
    R_PEER_SEND_TO_RECV,
    R_TOTAL,
};

// The raw ping-pong: each request from the client's send to its next one.
TPhase RawPhase(const std::vector<TEvent>& events, int first)
{
    TPhase phase;
    for (const char* name : {"t1-t0 send call", "t2-t1 send returns -> peer recv returns",
                             "t3-t2 peer work (recv returns -> send returns)",
                             "t4-t3 peer send -> recv returns", "t4-t3s peer send entered -> recv returns",
                             "t4-t0 total"})
        phase.hops.push_back(THop{name, {}});
    std::vector<size_t> sends;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].stamp.op == OP_SEND && events[i].role == ROLE_APP)
            sends.push_back(i);
    for (size_t k = static_cast<size_t>(first); k < sends.size(); ++k)
    {
        ++phase.requests;
        const TStamp& send = events[sends[k]].stamp;
        size_t end = k + 1 < sends.size() ? sends[k + 1] : events.size();
        const TStamp* peerRecv = nullptr;
        const TStamp* peerSend = nullptr;
        const TStamp* recv = nullptr;
        // The peer waits in recv from before the send: look by return time.
        for (size_t i = k > 0 ? sends[k - 1] : 0; i < end; ++i)
        {
            const TEvent& e = events[i];
            if (e.stamp.ret < send.enter)
                continue;
            if (e.role == ROLE_FRONT && e.stamp.op == OP_RECV && peerSend == nullptr)
                peerRecv = &e.stamp;
            else if (e.role == ROLE_FRONT && e.stamp.op == OP_SEND)
                peerSend = &e.stamp;
            else if (e.role == ROLE_APP && e.stamp.op == OP_RECV)
                recv = &e.stamp;
        }
        if (peerRecv == nullptr || peerSend == nullptr || recv == nullptr)
        {
            ++phase.incomplete;
            continue;
        }
        Add(phase, R_SEND, send.enter, send.ret);
        Add(phase, R_SEND_TO_RECV, send.ret, peerRecv->ret);
        Add(phase, R_PEER, peerRecv->ret, peerSend->ret);
        Add(phase, R_PEER_TO_RECV, peerSend->ret, recv->ret);
        Add(phase, R_PEER_SEND_TO_RECV, peerSend->enter, recv->ret);
        Add(phase, R_TOTAL, send.enter, recv->ret);
    }
    return phase;
}

struct TPath
{
    TPhase busy;
    TPhase idle;
};

size_t StampsPerThread(int count)
{
    return static_cast<size_t>(count + kWarmup) * 2 * 6 + 4096;
}

TPath Raw(size_t out, size_t back, int count)
{
    TPath path;
    for (int idleUs : {0, kIdleUs})
    {
        StartRecording(StampsPerThread(count));
        RawPingPong(out, back, count + kWarmup, BenchPins().Cpu(0), BenchPins().Cpu(2), idleUs);
        StopRecording();
        (idleUs == 0 ? path.busy : path.idle) = RawPhase(Collect(true), kWarmup);
    }
    return path;
}

// One library path: the session's first requests (10 through the full front
// before a pre-encoded one is armed) and the warm-up are left out.
template <class TRun>
TPath Library(int count, bool preEncoded, const TRun& run)
{
    BenchFrontThreads().clear();
    StartRecording(StampsPerThread(count));
    TResult totals = run();
    StopRecording();
    TPath path;
    if (totals.busy.empty() || totals.idle.empty())
        return path;
    std::vector<TEvent> events = Collect(false);
    int first = preEncoded ? 10 : 0;
    path.busy = LibraryPhase(events, first + kWarmup, count);
    path.idle = LibraryPhase(events, first + 2 * kWarmup + count, count);
    return path;
}

void PrintPhase(const char* title, const TPhase& phase, bool library)
{
    printf("  %s: %d requests", title, phase.requests);
    if (phase.incomplete != 0)
        printf(", %d without every stamp (left out)", phase.incomplete);
    if (library)
        printf(", request written by the caller's thread %d (%.1f%%), caller called write() %d",
               phase.direct, phase.requests > 0 ? 100.0 * phase.direct / phase.requests : 0.0, phase.wakeups);
    if (library)
        printf(", client reactor read that wake-up after the answer was sent %d", phase.lateTurns);
    printf("\n");
    for (const THop& hop : phase.hops)
        if (hop.us.empty())
            printf("    %-50s        -\n", hop.name);
        else
            printf("    %-50s median %7.2f us   p99 %7.2f us\n", hop.name, Percentile(hop.us, 0.5),
                   Percentile(hop.us, 0.99));
}

double Median(const TPhase& phase, size_t hop)
{
    return phase.hops[hop].us.empty() ? 0.0 : Percentile(phase.hops[hop].us, 0.5);
}

void PrintPath(const char* title, const TPath& path, const TPath& raw)
{
    printf("%s\n", title);
    if (path.busy.requests == 0)
    {
        printf("  failed\n");
        return;
    }
    for (int idle = 0; idle < 2; ++idle)
    {
        const TPhase& lib = idle ? path.idle : path.busy;
        const TPhase& base = idle ? raw.idle : raw.busy;
        PrintPhase(idle ? "after 100 us idle" : "back to back", lib, true);
        printf("    wake-ups against raw TCP (medians): request side %.2f us (raw %.2f), answer side %.2f us (raw "
               "%.2f), from the front's send entered %.2f us (raw %.2f)\n",
               Median(lib, H_SEND_TO_RECV), Median(base, R_SEND_TO_RECV), Median(lib, H_FRONT_TO_CLIENT_RECV),
               Median(base, R_PEER_TO_RECV), Median(lib, H_FRONT_SEND_TO_CLIENT_RECV),
               Median(base, R_PEER_SEND_TO_RECV));
    }
}

void PrintRaw(const char* title, const TPath& raw)
{
    printf("%s\n", title);
    PrintPhase("back to back", raw.busy, false);
    PrintPhase("after 100 us idle", raw.idle, false);
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_hops_bench [REQUESTS]\n"
                     "Where the time of one request and its answer goes, hop by hop, on the latency\n"
                     "benchmark's query and order paths and a raw TCP ping-pong of the same sizes, back to\n"
                     "back and after 100 us idle (REQUESTS each, default 20000). Run it under taskset with\n"
                     "at least three cores.\n",
                     1);
    int count = argc > 1 ? atoi(argv[1]) : 20000;
    BenchSay(("timing " + std::to_string(count) +
              " requests hop by hop on six paths (raw, pre-encoded and full fronts; query and order)")
                 .c_str());
    BenchPinApplication();
    CBenchFlowDir dir;
    if (!dir.Made())
        return 1;

    TWireSizes sizes = BenchWireSizes();
    TPath qRaw = Raw(sizes.queryOut, sizes.queryOut, count);
    TPath qLib = Library(count, true, [&] { return QueryPath<CHopSpi>(dir.Prefix("ql-"), count, true); });
    TPath qFull = Library(count, false, [&] { return QueryPath<CHopSpi>(dir.Prefix("qf-"), count, false); });
    TPath oRaw = Raw(sizes.orderOut, sizes.orderBack, count);
    TPath oLib = Library(count, true, [&] { return OrderPath<CHopSpi>(dir.Prefix("ol-"), count, true); });
    TPath oFull = Library(count, false, [&] { return OrderPath<CHopSpi>(dir.Prefix("of-"), count, false); });

    printf("one clock (steady_clock); tw: the request's send returns; medians and p99 of each hop on its own\n");
    PrintRaw("raw TCP, query sizes", qRaw);
    PrintPath("query, pre-encoded front (ReqQryMaxOrderVolume -> OnRspQryMaxOrderVolume)", qLib, qRaw);
    PrintPath("query, full test front", qFull, qRaw);
    PrintRaw("raw TCP, order sizes", oRaw);
    PrintPath("order, pre-encoded front (ReqInputOrder -> OnRtnOrder)", oLib, oRaw);
    PrintPath("order, full simulated front", oFull, oRaw);
    bool ok = qLib.busy.requests > 0 && oLib.busy.requests > 0 && oFull.busy.requests > 0;
    return ok ? 0 : 1;
}
