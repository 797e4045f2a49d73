#ifndef KQ_TESTS_SOCKSNETWORK_CSOCKSSERVERPROCESS_H
#define KQ_TESTS_SOCKSNETWORK_CSOCKSSERVERPROCESS_H

// A SOCKS server from the distribution's packages, started by a test on
// 127.0.0.1 at a free port and ended (with the processes it forked) when
// the object goes: danted (SOCKS4 and SOCKS5, configured in a temporary
// directory) or microsocks (SOCKS5, optionally with user and password).

#include <string>
#include <sys/types.h>

class CSocksServerProcess
{
public:
    CSocksServerProcess();
    ~CSocksServerProcess();
    CSocksServerProcess(const CSocksServerProcess&) = delete;
    CSocksServerProcess& operator=(const CSocksServerProcess&) = delete;

    // The server program's path, or empty when it is not installed.
    static std::string FindDanted();
    static std::string FindMicrosocks();

    // Start and wait until the port accepts connections; false (with the
    // reason in GetError) when that fails.
    bool StartDanted();
    bool StartMicrosocks(const std::string& user = "", const std::string& password = "");
    void Stop();

    int Port() const { return m_nPort; }
    const std::string& GetError() const { return m_error; }
    // What the server wrote (its log), for failure messages.
    std::string ReadLog() const;

private:
    bool Launch(const std::string& program, const char* const* argv);
    bool WaitUntilListening(int timeoutMs);

    pid_t m_pid;
    int m_nPort;
    std::string m_dir;
    std::string m_error;
};

// A free TCP port on 127.0.0.1 (bound once, then released).
int FreeLoopbackPort();

#endif
