#ifndef KQ_TESTS_SIMFRONT_CFRONTPROGRAM_H
#define KQ_TESTS_SIMFRONT_CFRONTPROGRAM_H

// A simulated front's program (simfront, mdfront) run by a test: standard
// output and error on pipes read by threads of the test (standard output
// only up to its first line, the address, when the test leaves it unread),
// resource limits set in the child before it starts, the kit's fixed
// environment (a stack limit holds the environment too), its exit waited
// for; killed with the object if it still runs.

#include "support/CChildProcess.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class CFrontProgram
{
public:
    struct TLimit
    {
        int resource;
        rlim_t value;
    };

    CFrontProgram() = default;
    ~CFrontProgram()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        JoinReaders();
        if (m_outFd >= 0)
            close(m_outFd);
        if (m_errFd >= 0)
            close(m_errFd);
    }
    CFrontProgram(const CFrontProgram&) = delete;
    CFrontProgram& operator=(const CFrontProgram&) = delete;

    // Starts the program with the arguments (argv[0] its path). readAllOutput
    // false: standard output is read up to its first line only. outputPipeSize
    // (when not 0): the capacity of the standard output's pipe.
    bool Start(const std::vector<std::string>& argv, const std::vector<TLimit>& limits = {}, bool readAllOutput = true,
               int outputPipeSize = 0)
    {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return false;
        if (outputPipeSize > 0 && fcntl(out[1], F_SETPIPE_SZ, outputPipeSize) < 0)
            return false;
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const kqtest::CChildEnvironment environment;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            // Async-signal-safe calls only until exec.
            for (const TLimit& limit : limits) {
                struct rlimit r;
                r.rlim_cur = limit.value;
                r.rlim_max = limit.value;
                if (setrlimit(limit.resource, &r) != 0)
                    _exit(126);
            }
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            execve(args[0], args.data(), environment.Pointers());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_outFd = out[0];
        m_errFd = err[0];
        m_readAllOutput = readAllOutput;
        m_readers.emplace_back([this] { Read(m_outFd, &m_output, !m_readAllOutput); });
        m_readers.emplace_back([this] { Read(m_errFd, &m_errors, false); });
        return true;
    }

    // The first line of standard output (the front's address), waited for;
    // empty when the program ends first.
    std::string Address()
    {
        kqtest::WaitUntil([this] { return Output().find('\n') != std::string::npos || HasExited(); });
        const std::string text = Output();
        const size_t end = text.find('\n');
        return end == std::string::npos ? std::string() : text.substr(0, end);
    }
    std::string Output()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_output;
    }
    std::string Errors()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_errors;
    }
    // Bytes written to standard output that nobody read yet.
    size_t UnreadOutput() const
    {
        int n = 0;
        return ioctl(m_outFd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
    }
    void Signal(int signal) const { kill(m_pid, signal); }
    // Waits for the end (within the kit's cap) and for the readers to take
    // all it wrote; false while it runs.
    bool WaitExit(int* status)
    {
        if (!kqtest::WaitUntil([this] { return HasExited(); }))
            return false;
        JoinReaders();
        *status = m_status;
        return true;
    }

private:
    // The program's end closed the pipes' other ends: the readers end.
    void JoinReaders()
    {
        for (std::thread& t : m_readers)
            if (t.joinable())
                t.join();
    }
    bool HasExited()
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_status = status;
        m_pid = -1;
        return true;
    }
    void Read(int fd, std::string* text, bool firstLineOnly)
    {
        char c[512];
        for (;;) {
            // One byte at a time up to the first line when the rest stays unread.
            const bool lineDone = firstLineOnly && Contains(*text, '\n');
            if (lineDone)
                return;
            const ssize_t n = read(fd, c, firstLineOnly ? 1 : sizeof(c));
            if (n <= 0)
                return;
            std::lock_guard<std::mutex> guard(m_mutex);
            text->append(c, static_cast<size_t>(n));
        }
    }
    bool Contains(const std::string& text, char c)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return text.find(c) != std::string::npos;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    int m_outFd = -1;
    int m_errFd = -1;
    bool m_readAllOutput = true;
    std::mutex m_mutex;
    std::string m_output;
    std::string m_errors;
    std::vector<std::thread> m_readers;
};

#endif
