#include "support/CChildProcess.h"

#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

// The inodes of the sockets that listen on the port, from /proc/net/tcp or
// tcp6 ("sl local_address rem_address st ... inode", the port in hex after
// the local address's ':', state 0A listening).
std::vector<std::string> ListeningInodes(int port, bool ipv6)
{
    std::vector<std::string> inodes;
    std::ifstream in(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        std::string one;
        while (field.size() < 10 && fields >> one)
            field.push_back(one);
        if (field.size() < 10 || field[3] != "0A")
            continue;
        const std::string::size_type colon = field[1].rfind(':');
        if (colon == std::string::npos || strtol(field[1].c_str() + colon + 1, nullptr, 16) != port)
            continue;
        inodes.push_back(field[9]);
    }
    return inodes;
}

// The process group of a process, from /proc/PID/stat (the fields after the
// name in parentheses: state, parent, group); -1 when it cannot be read. Its
// state letter in *state ("Z": ended, not yet reaped).
pid_t GroupOf(const std::string& pid, std::string* state = nullptr)
{
    // (One line; a process that ended meanwhile makes the read fail, which
    // the stream notes rather than throws, as an iterator on its buffer
    // would.)
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text;
    std::getline(in, text);
    const std::string::size_type end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 1));
    std::string letter;
    long parent = 0, group = -1;
    if (!(fields >> letter >> parent >> group))
        return -1;
    if (state != nullptr)
        *state = letter;
    return static_cast<pid_t>(group);
}

// The process ids of /proc (each a folder named by digits alone).
std::vector<std::string> ProcessIds()
{
    std::vector<std::string> pids;
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return pids;
    while (const struct dirent* entry = readdir(processes)) {
        const std::string pid = entry->d_name;
        if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(pid);
    }
    closedir(processes);
    return pids;
}

// How a child starts: its standard descriptors (-1: the test's own), its
// folder (nullptr: the test's own) and whether it leads a process group of
// its own.
struct TChildSetup
{
    int input = -1;
    int output = -1;
    int errors = -1;
    const char* dir = nullptr;
    bool ownGroup = false;
    // A pipe to the watchdog (below): a child that leads its own group
    // names it there ("group PID") before it runs the program, so that the
    // group ends with the test process even when that ends right after
    // the fork.
    int watchdog = -1;
    // Every other descriptor closed, those without close-on-exec too.
    bool closeOthers = false;
};

// "group PID\n" written to the descriptor with calls that are safe between
// fork and exec.
void AnnounceGroup(int fd, pid_t pid)
{
    char digits[24];
    int count = 0;
    for (unsigned long value = static_cast<unsigned long>(pid); count == 0 || value != 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    char line[40] = "group ";
    int length = 6;
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '\n';
    ssize_t written;
    do
        written = write(fd, line, static_cast<size_t>(length));
    while (written < 0 && errno == EINTR);
}

// The descriptor as the child's standard one (kept open across the exec).
void TakeAs(int fd, int standard)
{
    if (fd < 0)
        return;
    if (fd == standard)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, standard);
}

// Forks a child that runs argv[0] (a path: no shell, no search) with the
// arguments and the environment, set up as said; it ends with 127 when its
// folder or the program is not there. The child's pid, or -1.
pid_t StartChild(const std::vector<std::string>& argv, const CChildEnvironment& environment, const TChildSetup& setup)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // (Only calls that are safe between fork and exec.)
    if (setup.ownGroup)
        setpgid(0, 0);
    if (setup.ownGroup && setup.watchdog >= 0)
        AnnounceGroup(setup.watchdog, getpid());
    TakeAs(setup.input, STDIN_FILENO);
    TakeAs(setup.output, STDOUT_FILENO);
    TakeAs(setup.errors, STDERR_FILENO);
    if (setup.closeOthers)
        close_range(STDERR_FILENO + 1, ~0U, 0);
    if (setup.dir == nullptr || chdir(setup.dir) == 0)
        execve(args[0], args.data(), environment.Pointers());
    _exit(127);
}

// The watchdog of a CChildProcess: a shell of its own process group that
// ignores the interrupts and reads, on its standard input, the lines its
// object writes: "group PID" when a program starts (its child writes it,
// before the program runs), "ended" when the object has stopped it, "close"
// when the object goes, having removed its folder itself. The end of its
// input without "close" is the end of the test process, however it ended
// (a signal, a ctest time-out, SIGKILL): it then ends the program's group
// (SIGTERM, then SIGKILL after 5 s) and removes the folder ($1).
const char* const kWatchdogScript = R"(trap '' INT TERM HUP
group=
while read -r word value; do
  case "$word" in
    group) group=$value ;;
    ended) group= ;;
    close) exit 0 ;;
  esac
done
case "$group" in
  '' | *[!0-9]*) ;;
  *)
    kill -TERM -- "-$group" 2>/dev/null
    tries=0
    while [ "$tries" -lt 50 ] && kill -0 -- "-$group" 2>/dev/null; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -KILL -- "-$group" 2>/dev/null
    ;;
esac
rm -rf -- "$1"
)";

} // namespace

bool GroupListensOn(pid_t group, int port, bool ipv6)
{
    const std::vector<std::string> inodes = ListeningInodes(port, ipv6);
    if (inodes.empty() || group <= 0)
        return false;
    bool found = false;
    for (const std::string& pid : ProcessIds()) {
        if (found)
            break;
        if (GroupOf(pid) != group)
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;
        while (const struct dirent* fd = readdir(fds)) {
            char target[64];
            const ssize_t length = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof(target) - 1);
            if (length <= 0)
                continue;
            target[length] = '\0';
            for (const std::string& inode : inodes)
                if (std::string(target) == "socket:[" + inode + "]")
                    found = true;
        }
        closedir(fds);
    }
    return found;
}

bool GroupIsRunning(pid_t group)
{
    if (group <= 0)
        return false;
    for (const std::string& pid : ProcessIds()) {
        std::string state;
        if (GroupOf(pid, &state) == group && state != "Z")
            return true;
    }
    return false;
}

int FreeLoopbackPort(bool ipv6)
{
    // A port bound without listening, released when the listener goes.
    CLoopbackListener bound(CLoopbackListener::CLOSED, ipv6);
    return bound.Port();
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, const std::string& dir, bool withErrors,
               const std::vector<std::string>& variables)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    const CChildEnvironment environment(variables);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    TChildSetup setup;
    setup.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    setup.output = out[1];
    setup.errors = withErrors ? out[1] : -1;
    setup.dir = dir.empty() ? nullptr : dir.c_str();
    const pid_t pid = StartChild(argv, environment, setup);
    if (setup.input >= 0)
        close(setup.input);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return -1;
    }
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

CChildEnvironment::CChildEnvironment(const std::vector<std::string>& variables)
    : m_variables{"PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin", "LC_ALL=C"}
{
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = getenv(name);
        if (value != nullptr)
            m_variables.push_back(std::string(name) + "=" + value);
    }
    m_variables.insert(m_variables.end(), variables.begin(), variables.end());
    for (std::string& variable : m_variables)
        m_pointers.push_back(&variable[0]);
    m_pointers.push_back(nullptr);
}

CChildProcess::CChildProcess() : m_pid(-1), m_nStdin(-1)
{
    // A server that drops its privileges must still read its files.
    chmod(m_dir.File("").c_str(), 0755);
    StartWatchdog();
}

CChildProcess::~CChildProcess()
{
    Stop();
    if (m_nWatchdog >= 0) {
        TellWatchdog("close");
        close(m_nWatchdog);
        int status;
        while (waitpid(m_watchdogPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void CChildProcess::StartWatchdog()
{
    const CChildEnvironment environment;
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0)
        return;
    TChildSetup setup;
    setup.input = lines[0];
    setup.output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    setup.errors = setup.output;
    setup.ownGroup = true;
    setup.closeOthers = true;
    const pid_t pid =
        StartChild({"/bin/bash", "-c", kWatchdogScript, "kqtest-watchdog", m_dir.File("")}, environment, setup);
    close(lines[0]);
    if (setup.output >= 0)
        close(setup.output);
    if (pid < 0) {
        close(lines[1]);
        return;
    }
    m_nWatchdog = lines[1];
    m_watchdogPid = pid;
}

void CChildProcess::TellWatchdog(const char* word)
{
    if (m_nWatchdog < 0)
        return;
    const std::string line = std::string(word) + "\n";
    ssize_t written;
    do
        written = write(m_nWatchdog, line.data(), line.size());
    while (written < 0 && errno == EINTR);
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
    const CChildEnvironment environment;
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    // Its own process group, so the helpers it forks end with it.
    TChildSetup setup;
    setup.input = input[0];
    setup.output = open(m_dir.File("output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    setup.errors = setup.output;
    setup.ownGroup = true;
    setup.watchdog = m_nWatchdog;
    // (A descriptor of the test's that lacks close-on-exec, a death test's
    // pipe for one, held by the program would keep its reader waiting.)
    setup.closeOthers = true;
    const pid_t pid = StartChild(argv, environment, setup);
    close(input[0]);
    if (setup.output >= 0)
        close(setup.output);
    if (pid < 0) {
        close(input[1]);
        m_error = "fork failed";
        return false;
    }
    m_nStdin = input[1];
    setpgid(pid, pid);
    m_pid = pid;

    // (A connect that succeeds may reach another program that took the
    // port: only the program's own listener counts.)
    m_bPortLost = false;
    bool another = false;
    const std::string taken = "another program listens on port " + std::to_string(port) + "; ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(ipv6, port)) {
            if (GroupListensOn(m_pid, port, ipv6))
                return true;
            another = true;
        }
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // (Helpers it forked, if any.)
            kill(-m_pid, SIGKILL);
            m_pid = -1;
            TellWatchdog("ended");
            m_bPortLost = true;
            m_error = (another ? taken : std::string()) + "the program ended at once: " + ReadLog();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_bPortLost = another;
    m_error = (another ? taken : std::string()) + "the program does not listen: " + ReadLog();
    return false;
}

bool CChildProcess::StartOnFreePort(const std::function<std::vector<std::string>(int port)>& argvFor, int* port,
                                    bool ipv6, const std::function<int(bool ipv6)>& choosePort)
{
    std::string errors;
    for (int attempt = 1; attempt <= 5; attempt++) {
        *port = choosePort(ipv6);
        if (Start(argvFor(*port), *port, ipv6))
            return true;
        Stop();
        errors += "port " + std::to_string(*port) + ": " + m_error + "\n";
        if (!m_bPortLost)
            break;
    }
    m_error = errors;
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
    TellWatchdog("ended");
}

} // namespace kqtest
