#ifndef KQ_BENCH_RAWPINGPONG_H
#define KQ_BENCH_RAWPINGPONG_H

// The baseline of the round-trip benchmarks: a raw-socket ping-pong over
// loopback between two threads with blocking sockets, and percentiles.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

inline double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1));
    return v[i];
}

// Pins the calling thread to one core; cpu < 0 leaves it as it is.
inline void PinCurrentThread(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

inline bool ReadFull(int fd, char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool WriteFull(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// `size` bytes out and `replySize` bytes back, `count` times; microseconds each.
// clientCpu / echoCpu >= 0 pin the two sides; idleUs: the client waits that
// long (spinning) after each answer before the next request.
inline std::vector<double> RawPingPong(size_t size, size_t replySize, int count, int clientCpu = -1, int echoCpu = -1,
                                       int idleUs = 0)
{
    typedef std::chrono::steady_clock Clock;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener, 1);
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread echo([listener, size, replySize, count, echoCpu] {
        PinCurrentThread(echoCpu);
        int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::vector<char> buf(size > replySize ? size : replySize);
        for (int i = 0; i < count; ++i)
            if (!ReadFull(fd, buf.data(), size) || !WriteFull(fd, buf.data(), replySize))
                break;
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    std::vector<char> buf(size > replySize ? size : replySize, 'r');
    cpu_set_t previous;
    sched_getaffinity(0, sizeof(previous), &previous);
    PinCurrentThread(clientCpu);
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    Clock::time_point ready = Clock::now();
    for (int i = 0; i < count; ++i) {
        while (Clock::now() < ready)
            ;
        auto t0 = Clock::now();
        if (!WriteFull(fd, buf.data(), size) || !ReadFull(fd, buf.data(), replySize))
            break;
        auto t1 = Clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        ready = t1 + std::chrono::microseconds(idleUs);
    }
    sched_setaffinity(0, sizeof(previous), &previous);
    close(fd);
    echo.join();
    close(listener);
    return samples;
}

// `size` bytes each way, `count` times; microseconds each.
inline std::vector<double> RawPingPong(size_t size, int count)
{
    return RawPingPong(size, size, count);
}

#endif
