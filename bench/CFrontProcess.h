#ifndef KQ_BENCH_CFRONTPROCESS_H
#define KQ_BENCH_CFRONTPROCESS_H

// A simulated front in a child process of its own, forked when it is made
// (before the benchmark starts any thread): the child starts the front,
// hands its port up through a pipe and serves until the parent closes the
// other pipe, when the object goes. The parent reads the child's memory and
// processor time from /proc.
//
// Thread: the benchmark's main thread; the front runs in the child process.

#include "tools/simfront/CSimMdFront.h"
#include "tools/simfront/CSimTradingFront.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

class CFrontProcess
{
public:
    // The simulated trading front with these options.
    explicit CFrontProcess(const TSimFrontOptions& options)
    {
        Fork([this, &options]() {
            std::unique_ptr<CSimTradingFront> front(new CSimTradingFront(options, nullptr));
            const int port = front->Start() ? front->GetTradingFront()->GetFront()->GetPort() : 0;
            if (port == 0)
                fprintf(stderr, "the front did not start: %s\n", front->GetStartProblem().c_str());
            ServeInChild(port);
        });
    }
    // The simulated market-data front with these options.
    explicit CFrontProcess(const TSimMdFrontOptions& options)
    {
        Fork([this, &options]() {
            std::unique_ptr<CSimMdFront> front(new CSimMdFront(options, nullptr));
            const int port = front->Start() ? front->GetMdFront()->GetFront()->GetPort() : 0;
            if (port == 0)
                fprintf(stderr, "the front did not start\n");
            ServeInChild(port);
        });
    }
    ~CFrontProcess()
    {
        if (m_stop >= 0)
            close(m_stop);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    CFrontProcess(const CFrontProcess&) = delete;
    CFrontProcess& operator=(const CFrontProcess&) = delete;

    // The front's port; 0 when it did not start.
    int Port() const { return m_port; }

    // A line of /proc/PID/status ("VmRSS", "VmHWM") in MB; -1 without it.
    double StatusMb(const char* name) const
    {
        FILE* f = fopen(ProcFile("status").c_str(), "r");
        if (f == nullptr)
            return -1;
        char line[256];
        long kb = -1;
        const size_t length = strlen(name);
        while (fgets(line, sizeof(line), f) != nullptr)
            if (strncmp(line, name, length) == 0 && line[length] == ':')
                kb = atol(line + length + 1);
        fclose(f);
        return kb < 0 ? -1 : kb / 1024.0;
    }
    // The resident set (VmRSS) in MB.
    double RssMb() const { return StatusMb("VmRSS"); }

    // Starts the peak resident set (VmHWM) again from the resident set now.
    bool ResetPeak() const
    {
        FILE* f = fopen(ProcFile("clear_refs").c_str(), "w");
        if (f == nullptr)
            return false;
        const bool written = fputs("5", f) >= 0;
        return fclose(f) == 0 && written;
    }

    // The processor time (user and system) the front took so far, in s.
    double CpuSeconds() const
    {
        FILE* f = fopen(ProcFile("stat").c_str(), "r");
        if (f == nullptr)
            return -1;
        char line[1024];
        const bool read = fgets(line, sizeof(line), f) != nullptr;
        fclose(f);
        // After the command's closing parenthesis: state (field 3) on, utime
        // and stime are fields 14 and 15.
        const char* p = read ? strrchr(line, ')') : nullptr;
        unsigned long utime = 0;
        unsigned long stime = 0;
        if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
            return -1;
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

private:
    // Forks; the child runs child, which ends in ServeInChild. The parent
    // waits for the port.
    void Fork(const std::function<void()>& child)
    {
        // Closed on exec: a program the benchmark starts later holds no end
        // (a stop pipe's write end left open there would keep the child
        // serving after the object goes).
        int portPipe[2];
        int stopPipe[2];
        if (pipe2(portPipe, O_CLOEXEC) != 0)
            return;
        if (pipe2(stopPipe, O_CLOEXEC) != 0) {
            close(portPipe[0]);
            close(portPipe[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(portPipe[0]);
            close(stopPipe[1]);
            m_childPort = portPipe[1];
            m_childStop = stopPipe[0];
            child();
            _exit(1);
        }
        close(portPipe[1]);
        close(stopPipe[0]);
        m_stop = stopPipe[1];
        if (m_pid < 0 || read(portPipe[0], &m_port, sizeof(m_port)) != sizeof(m_port))
            m_port = 0;
        close(portPipe[0]);
    }

    // In the child, with the front started (port 0: it did not): hands the
    // port up and serves until the parent closes its pipe; never returns.
    void ServeInChild(int port) const
    {
        if (write(m_childPort, &port, sizeof(port)) != sizeof(port))
            _exit(1);
        char c;
        while (read(m_childStop, &c, 1) > 0) {
        }
        _exit(0);
    }

    std::string ProcFile(const char* name) const { return "/proc/" + std::to_string(m_pid) + "/" + name; }

    pid_t m_pid = -1;
    int m_stop = -1;
    int m_port = 0;
    // The child's ends of the pipes.
    int m_childPort = -1;
    int m_childStop = -1;
};

#endif
