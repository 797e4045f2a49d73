#ifndef KQ_BENCH_BENCHPIN_H
#define KQ_BENCH_BENCHPIN_H

// Pinning for the latency benchmarks: every thread of both sides gets a core
// of its own, taken in order from the cores the process may run on (start it
// under taskset to choose them). The library's threads are not reachable
// through its interface, so the benchmark finds them as the threads that
// appeared in the process while it started the library.

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

// Thread: the benchmark's main thread (the constructor, PinAll, Unpin); the
// static calls on any thread.
class CBenchPin
{
public:
    CBenchPin()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    m_cpus.push_back(cpu);
    }

    // The i-th allowed core (wrapping round when there are fewer).
    int Cpu(size_t i) const { return m_cpus.empty() ? -1 : m_cpus[i % m_cpus.size()]; }
    size_t CpuCount() const { return m_cpus.size(); }

    static pid_t Self() { return static_cast<pid_t>(syscall(SYS_gettid)); }

    static std::set<pid_t> Threads()
    {
        std::set<pid_t> tids;
        DIR* dir = opendir("/proc/self/task");
        if (dir == nullptr)
            return tids;
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                tids.insert(static_cast<pid_t>(atoi(entry->d_name)));
        closedir(dir);
        return tids;
    }

    static std::vector<pid_t> NewThreads(const std::set<pid_t>& before)
    {
        std::vector<pid_t> fresh;
        for (pid_t tid : Threads())
            if (before.count(tid) == 0)
                fresh.push_back(tid);
        return fresh;
    }

    static bool Pin(pid_t tid, int cpu)
    {
        if (cpu < 0)
            return false;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return sched_setaffinity(tid, sizeof(set), &set) == 0;
    }

    // Pins the threads to the cores from `first` on, one each; returns the
    // next free core index.
    size_t PinAll(const std::vector<pid_t>& tids, size_t first) const
    {
        for (pid_t tid : tids)
            Pin(tid, Cpu(first++));
        return first;
    }

    // Back to every allowed core (between runs of different layouts).
    void Unpin(pid_t tid) const
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : m_cpus)
            CPU_SET(cpu, &set);
        sched_setaffinity(tid, sizeof(set), &set);
    }

private:
    std::vector<int> m_cpus;
};

#endif
