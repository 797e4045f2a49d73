#ifndef KQ_TESTS_SUPPORT_CSOCKSSERVERPROCESS_H
#define KQ_TESTS_SUPPORT_CSOCKSSERVERPROCESS_H

// A SOCKS server from the distribution's packages, started by a test on
// 127.0.0.1 at a free port and ended (with the processes it forked) when
// the object goes, or when the test process ends however it ends
// (support/CChildProcess.h): danted (SOCKS4 and SOCKS5, configured in a temporary
// directory) or microsocks (SOCKS5, optionally with user and password).
// Windows (under Wine): a test cannot start a Linux program itself; the
// same servers are started around the ctest run
// (tools/windows/socks-servers.sh) and listed in the file that
// KQ_SOCKS_SERVERS names, and "starting" one takes its port from there.

#ifndef _WIN32
#include "support/CChildProcess.h"
#endif

#include <string>

namespace kqtest {

class CSocksServerProcess
{
public:
    // The server program's path, or empty when it is not installed.
    static std::string FindDanted();
    static std::string FindMicrosocks();

    // Start and wait until the port accepts connections; false (with the
    // reason in GetError) when that fails.
    bool StartDanted();
    bool StartMicrosocks(const std::string& user = "", const std::string& password = "");

    int Port() const { return m_nPort; }
#ifndef _WIN32
    const std::string& GetError() const { return m_error.empty() ? m_process.GetError() : m_error; }
    // The server's process group and its folder of files (its
    // configuration, its log).
    pid_t Group() const { return m_process.Group(); }
    std::string Dir() const { return m_process.Dir(); }
#else
    const std::string& GetError() const { return m_error; }
#endif

private:
#ifndef _WIN32
    // danted's configuration, listening on the port, in the file conf.
    static void WriteDantedConf(const std::string& conf, int port);

    CChildProcess m_process;
#else
    // The port of the server listed under the name; false (with the reason)
    // when it is not there or does not accept a connection.
    bool TakeListed(const std::string& name);
#endif
    int m_nPort = 0;
    std::string m_error;
};

} // namespace kqtest

#endif
