#include "support/CSocksServerProcess.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kqtest {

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
    m_nPort = FreeLoopbackPort();
    std::string conf = m_process.Dir() + "danted.conf";
    {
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
        out << "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            << "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.0/8\n protocol: tcp\n command: connect\n}\n"
            << "socks block {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n";
    }
    chmod(conf.c_str(), 0644);
    return m_process.Start({program, "-f", conf, "-p", m_process.Dir() + "danted.pid", "-N", "1"}, m_nPort);
}

bool CSocksServerProcess::StartMicrosocks(const std::string& user, const std::string& password)
{
    std::string program = FindMicrosocks();
    if (program.empty()) {
        m_error = "microsocks is not installed";
        return false;
    }
    m_nPort = FreeLoopbackPort();
    std::vector<std::string> argv = {program, "-i", "127.0.0.1", "-p", std::to_string(m_nPort)};
    if (!user.empty()) {
        argv.insert(argv.end(), {"-u", user, "-P", password});
    }
    return m_process.Start(argv, m_nPort);
}

} // namespace kqtest
