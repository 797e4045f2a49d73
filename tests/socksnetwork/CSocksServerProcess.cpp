/*
 * Runs a packaged SOCKS server as a child process for tests. The constructor makes a private
 * temporary directory. A Start method picks a free loopback port, writes any configuration into
 * that directory, forks the server into its own process group with its output sent to server.log,
 * and polls until the port accepts a connection or the child exits. Stop signals the whole group,
 * and failures leave their reason, with the server's log, in m_error.
 */
#include "CSocksServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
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

namespace {

// Tries the fixed candidate paths first, in order, and only then each directory of PATH; the first
// executable match wins, and an empty string means none was found.
std::string FindProgram(const char* name, const char* const* candidates)
{
    for (const char* const* c = candidates; *c != nullptr; ++c)
        if (access(*c, X_OK) == 0)
            return *c;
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

bool CanConnect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

} // namespace

// Binding to port 0 makes the kernel choose an unused port, which getsockname reads back; the
// socket is then closed so the server can bind that port itself. Returns -1 when the bind fails.
int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = -1;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0) {
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

CSocksServerProcess::CSocksServerProcess() : m_pid(-1), m_nPort(0)
{
    char pattern[] = "/tmp/kqsocksXXXXXX";
    // mkdtemp replaces the six X characters in place and creates the directory; on failure m_dir
    // stays empty and StartDanted refuses to run.
    if (mkdtemp(pattern) != nullptr) {
        m_dir = pattern;
        // The unprivileged user of the server must read its files.
        chmod(m_dir.c_str(), 0755);
    }
}

CSocksServerProcess::~CSocksServerProcess()
{
    // Stopping first means the server no longer writes into the directory; rmdir succeeds only
    // when the three removed files were all it held.
    Stop();
    if (!m_dir.empty()) {
        for (const char* f : {"/danted.conf", "/danted.pid", "/server.log"})
            unlink((m_dir + f).c_str());
        rmdir(m_dir.c_str());
    }
}

std::string CSocksServerProcess::FindDanted()
{
    static const char* const candidates[] = {"/usr/sbin/danted", "/usr/local/sbin/danted", nullptr};
    return FindProgram("danted", candidates);
}

std::string CSocksServerProcess::FindMicrosocks()
{
    static const char* const candidates[] = {"/usr/bin/microsocks", "/usr/local/bin/microsocks", nullptr};
    return FindProgram("microsocks", candidates);
}

std::string CSocksServerProcess::ReadLog() const
{
    std::ifstream in(m_dir + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool CSocksServerProcess::Launch(const std::string& program, const char* const* argv)
{
    std::string log = m_dir + "/server.log";
    pid_t pid = fork();
    if (pid < 0) {
        m_error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Its own process group, so the helpers it forks end with it.
        setpgid(0, 0);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        execv(program.c_str(), const_cast<char* const*>(argv));
        // Reached only when execv fails; the exit status 127 lets the parent's WaitUntilListening
        // see the child end early.
        _exit(127);
    }
    // Set in the parent as well, so the group exists before Stop can signal it, whichever process
    // runs first after fork.
    setpgid(pid, pid);
    m_pid = pid;
    return true;
}

bool CSocksServerProcess::WaitUntilListening(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(m_nPort))
            return true;
        int status;
        // WNOHANG keeps this a poll; a child that has already exited is reaped here, and m_pid is
        // cleared so Stop does not signal a group that is gone.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "the server ended at once: " + ReadLog();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_error = "the server does not listen: " + ReadLog();
    return false;
}

bool CSocksServerProcess::StartDanted()
{
    std::string program = FindDanted();
    if (program.empty() || m_dir.empty()) {
        m_error = "danted is not installed";
        return false;
    }
    m_nPort = FreeLoopbackPort();
    std::string conf = m_dir + "/danted.conf";
    {
        // The stream is scoped so the file is closed and flushed before the server is launched to
        // read it.
        std::ofstream out(conf);
        out << "logoutput: stderr\n"
            << "internal: 127.0.0.1 port = " << m_nPort << "\n"
            << "external: 127.0.0.1\n"
            << "clientmethod: none\n"
            << "socksmethod: none\n";
        // Started as root it must know whom to run as; otherwise it runs as
        // the user who started it.
        if (geteuid() == 0)
            out << "user.privileged: root\nuser.unprivileged: nobody\n";
        // Only clients from loopback may connect, and only TCP CONNECT to loopback targets passes;
        // every other SOCKS request is blocked.
        out << "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            << "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.0/8\n protocol: tcp\n command: connect\n}\n"
            << "socks block {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n";
    }
    chmod(conf.c_str(), 0644);
    std::string pidFile = m_dir + "/danted.pid";
    const char* argv[] = {program.c_str(), "-f", conf.c_str(), "-p", pidFile.c_str(), "-N", "1", nullptr};
    if (!Launch(program, argv))
        return false;
    return WaitUntilListening(10000);
}

bool CSocksServerProcess::StartMicrosocks(const std::string& user, const std::string& password)
{
    std::string program = FindMicrosocks();
    if (program.empty()) {
        m_error = "microsocks is not installed";
        return false;
    }
    m_nPort = FreeLoopbackPort();
    std::string port = std::to_string(m_nPort);
    // Without a user, microsocks runs without authentication; with one, it gets -u and -P.
    if (user.empty()) {
        const char* argv[] = {program.c_str(), "-i", "127.0.0.1", "-p", port.c_str(), nullptr};
        if (!Launch(program, argv))
            return false;
    } else {
        const char* argv[] = {program.c_str(), "-i", "127.0.0.1", "-p", port.c_str(),
                              "-u", user.c_str(), "-P", password.c_str(), nullptr};
        if (!Launch(program, argv))
            return false;
    }
    return WaitUntilListening(10000);
}

void CSocksServerProcess::Stop()
{
    if (m_pid <= 0)
        return;
    // A negative pid sends the signal to the whole process group set up in Launch.
    kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status;
    // Polls every 5 ms, and the loop also ends when waitpid returns the pid or an error. After
    // five seconds, SIGKILL and a blocking waitpid reap the leader.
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
    // Cleared so that a second Stop, as from the destructor, returns at once.
    m_pid = -1;
}
