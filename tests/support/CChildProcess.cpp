#include "support/CChildProcess.h"

#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kqtest {

namespace {

bool CanConnect(bool ipv6, int port)
{
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    struct sockaddr_storage address;
    socklen_t length = LoopbackAddress(ipv6, port, &address);
    bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0;
    close(fd);
    return ok;
}

} // namespace

int FreeLoopbackPort(bool ipv6)
{
    // A port bound without listening, released when the listener goes.
    CLoopbackListener bound(CLoopbackListener::CLOSED, ipv6);
    return bound.Port();
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, const std::string& dir, bool withErrors)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const CChildEnvironment environment;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (pid == 0) {
        // (Only calls that are safe between fork and exec.)
        int input = open("/dev/null", O_RDONLY);
        if (input >= 0)
            dup2(input, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (withErrors)
            dup2(out[1], STDERR_FILENO);
        if (dir.empty() || chdir(dir.c_str()) == 0)
            execve(args[0], args.data(), environment.Pointers());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    for (;;) {
        ssize_t got = read(out[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output->append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CChildEnvironment::CChildEnvironment()
    : m_variables{"PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin", "LC_ALL=C"}
{
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = getenv(name);
        if (value != nullptr)
            m_variables.push_back(std::string(name) + "=" + value);
    }
    for (std::string& variable : m_variables)
        m_pointers.push_back(&variable[0]);
    m_pointers.push_back(nullptr);
}

std::string CChildEnvironment::ShellPrefix() const
{
    std::string prefix = "env -i";
    for (const std::string& variable : m_variables) {
        prefix += " '";
        for (char c : variable)
            prefix += c == '\'' ? std::string("'\\''") : std::string(1, c);
        prefix += "'";
    }
    return prefix + " ";
}

CChildProcess::CChildProcess() : m_pid(-1), m_nStdin(-1)
{
    // A server that drops its privileges must still read its files.
    chmod(m_dir.File("").c_str(), 0755);
}

CChildProcess::~CChildProcess()
{
    Stop();
}

std::string CChildProcess::Find(const char* name, const std::vector<std::string>& candidates)
{
    for (const std::string& c : candidates)
        if (access(c.c_str(), X_OK) == 0)
            return c;
    const char* path = getenv("PATH");
    if (path == nullptr)
        return std::string();
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string full = dir + "/" + name;
        if (!dir.empty() && access(full.c_str(), X_OK) == 0)
            return full;
    }
    return std::string();
}

std::string CChildProcess::ReadLog() const
{
    std::ifstream in(m_dir.File("output.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool CChildProcess::Start(const std::vector<std::string>& argv, int port, bool ipv6, int timeoutMs)
{
    if (argv.empty()) {
        m_error = "no program";
        return false;
    }
    std::string log = m_dir.File("output.log");
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const CChildEnvironment environment;
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(input[0]);
        close(input[1]);
        m_error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Its own process group, so the helpers it forks end with it.
        setpgid(0, 0);
        dup2(input[0], STDIN_FILENO);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        execve(args[0], args.data(), environment.Pointers());
        _exit(127);
    }
    close(input[0]);
    m_nStdin = input[1];
    setpgid(pid, pid);
    m_pid = pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(ipv6, port))
            return true;
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "the program ended at once: " + ReadLog();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_error = "the program does not listen: " + ReadLog();
    return false;
}

void CChildProcess::Stop()
{
    if (m_nStdin >= 0) {
        close(m_nStdin);
        m_nStdin = -1;
    }
    if (m_pid <= 0)
        return;
    kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Helpers of the group that outlived their parent.
    kill(-m_pid, SIGKILL);
    m_pid = -1;
}

} // namespace kqtest
