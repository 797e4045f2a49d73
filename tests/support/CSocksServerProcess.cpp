#include "support/CSocksServerProcess.h"

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include "support/LoopbackListener.h"

#include <cstdlib>
#include <sstream>
#endif

namespace kqtest {

#ifndef _WIN32

std::string CSocksServerProcess::FindDanted()
{
    return CChildProcess::Find("danted", {"/usr/sbin/danted", "/usr/local/sbin/danted"});
}

std::string CSocksServerProcess::FindMicrosocks()
{
    return CChildProcess::Find("microsocks", {"/usr/bin/microsocks", "/usr/local/bin/microsocks"});
}

bool CSocksServerProcess::StartDanted()
{
    std::string program = FindDanted();
    if (program.empty()) {
        m_error = "danted is not installed";
        return false;
    }
    const std::string conf = m_process.Dir() + "danted.conf";
    // StartOnFreePort calls this with the port it tries; the configuration is rewritten on each
    // call so that its internal line names that port.
    auto argvFor = [&](int port) {
        WriteDantedConf(conf, port);
        return std::vector<std::string>{program, "-f", conf, "-p", m_process.Dir() + "danted.pid", "-N", "1"};
    };
    return m_process.StartOnFreePort(argvFor, &m_nPort);
}

void CSocksServerProcess::WriteDantedConf(const std::string& conf, int port)
{
    {
        std::ofstream out(conf);
        out << "logoutput: stderr\n"
            << "internal: 127.0.0.1 port = " << port << "\n"
            << "external: 127.0.0.1\n"
            << "clientmethod: none\n"
            << "socksmethod: none\n";
        // Started as root it must know whom to run as; otherwise it runs as
        // the user who started it.
        if (geteuid() == 0)
            out << "user.privileged: root\nuser.unprivileged: nobody\n";
        // Clients are accepted only from loopback, only TCP connects to loopback addresses pass,
        // and every other SOCKS request is blocked.
        out << "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            << "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.0/8\n protocol: tcp\n command: connect\n}\n"
            << "socks block {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n";
    }
    // Readable by every user, whatever permissions the process's umask gave the new file.
    chmod(conf.c_str(), 0644);
}

bool CSocksServerProcess::StartMicrosocks(const std::string& user, const std::string& password)
{
    std::string program = FindMicrosocks();
    if (program.empty()) {
        m_error = "microsocks is not installed";
        return false;
    }
    auto argvFor = [&](int port) {
        std::vector<std::string> argv = {program, "-i", "127.0.0.1", "-p", std::to_string(port)};
        // Without a user no credential arguments are passed, so the password is ignored then.
        if (!user.empty())
            argv.insert(argv.end(), {"-u", user, "-P", password});
        return argv;
    };
    return m_process.StartOnFreePort(argvFor, &m_nPort);
}

#else

namespace {

// The port listed under the name in the file of the servers started around
// this run; 0 when there is none.
int ListedPort(const std::string& name)
{
    // An unset or empty variable means no servers are listed; a file that cannot be opened reads
    // no lines and gives 0 as well.
    const char* file = getenv("KQ_SOCKS_SERVERS");
    if (file == nullptr || *file == '\0')
        return 0;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string listed;
        int port = 0;
        // Each line is "NAME PORT"; the first line whose name matches exactly and whose port lies
        // in 1..65535 wins, and lines that do not parse are skipped.
        if (fields >> listed >> port && listed == name && port > 0 && port < 65536)
            return port;
    }
    return 0;
}

std::string MicrosocksName(const std::string& user, const std::string& password)
{
    // The listed name carries the credentials, e.g. user "u" and password "p" give
    // "microsocks:u:p", so each account needs its own line in the file.
    return user.empty() ? "microsocks" : "microsocks:" + user + ":" + password;
}

} // namespace

std::string CSocksServerProcess::FindDanted()
{
    // A name rather than a path: the result is non-empty only when the plain name is listed.
    return ListedPort("danted") != 0 ? "danted" : "";
}

std::string CSocksServerProcess::FindMicrosocks()
{
    return ListedPort("microsocks") != 0 ? "microsocks" : "";
}

bool CSocksServerProcess::TakeListed(const std::string& name)
{
    m_nPort = ListedPort(name);
    if (m_nPort == 0) {
        m_error = name + " is not among the servers started for this run (KQ_SOCKS_SERVERS, "
                         "tools/windows/socks-servers.sh)";
        return false;
    }
    struct sockaddr_storage address;
    socklen_t length = LoopbackAddress(false, m_nPort, &address);
    // A probe connection, closed at once: it shows only that something accepts on the port, not
    // that it speaks SOCKS.
    int fd = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool listening = fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0;
    if (fd >= 0)
        CloseSocket(fd);
    if (!listening)
        m_error = name + " does not listen on 127.0.0.1:" + std::to_string(m_nPort);
    return listening;
}

bool CSocksServerProcess::StartDanted()
{
    return TakeListed("danted");
}

bool CSocksServerProcess::StartMicrosocks(const std::string& user, const std::string& password)
{
    return TakeListed(MicrosocksName(user, password));
}

#endif

} // namespace kqtest
