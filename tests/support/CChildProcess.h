#ifndef KQ_TESTS_SUPPORT_CCHILDPROCESS_H
#define KQ_TESTS_SUPPORT_CCHILDPROCESS_H

// A server program that a test starts as a peer on the loopback address
// (a SOCKS server, openssl s_server): run in its own process group with its
// output in a log file, waited for until its port accepts connections, and
// ended with everything it forked when the object goes. It ends with the
// test process too, however that ends (Ctrl-C, SIGTERM, a ctest time-out's
// SIGKILL), and its folder goes with it: a watchdog process the object
// starts (a shell of its own process group, deaf to the interrupts) sees
// the end of the test process and ends the program's group.

#include "support/CTempDir.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kqtest {

// A free TCP port on 127.0.0.1 or ::1 (bound once, then released: another
// program may take it before the one it is meant for binds it).
int FreeLoopbackPort(bool ipv6 = false);

// Whether a socket of a process of the group (its leader's pid) listens on
// the TCP port of the loopback (IPv4 or IPv6); read from /proc.
bool GroupListensOn(pid_t group, int port, bool ipv6 = false);

// Whether a process of the group (its leader's pid) runs (one that ended
// and waits to be reaped does not count); read from /proc.
bool GroupIsRunning(pid_t group);

class CChildProcess
{
public:
    CChildProcess();
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The program's path (fixed candidates first, then PATH); empty when
    // it is not installed.
    static std::string Find(const char* name, const std::vector<std::string>& candidates);

    // A private directory for the program's files (removed with the object).
    std::string Dir() const { return m_dir.File(""); }

    // Starts argv[0] with the arguments; standard input stays open (and
    // silent) while the program runs, with the environment of
    // CChildEnvironment. Then waits until the port on
    // 127.0.0.1 (or ::1) accepts a connection. False when either fails
    // (the reason in GetError).
    // The port counts only when the program's own socket listens there (or
    // that of a program it forked): another program's listener on it (one
    // that took the port between its choice and the program's start) is
    // waited past, and told when the program ends or the wait runs out.
    // The wait ends as soon as the program listens (or ends); its bound,
    // a minute, is for a program that hangs, not for a loaded machine's
    // slow start.
    bool Start(const std::vector<std::string>& argv, int port, bool ipv6 = false, int timeoutMs = 60000);
    // Starts the program on a free port of 127.0.0.1 (or ::1): argvFor(port)
    // gives its arguments for that port (and may write its files). A port
    // that another program takes meanwhile (the program ends at once, or
    // another program listens there) is given up for another, up to five
    // ports; the port the program listens on in *port. choosePort picks each
    // port (FreeLoopbackPort; a test may give its own).
    bool StartOnFreePort(const std::function<std::vector<std::string>(int port)>& argvFor, int* port, bool ipv6 = false,
                         const std::function<int(bool ipv6)>& choosePort = FreeLoopbackPort);
    void Stop();
    bool IsRunning() const { return m_pid > 0; }
    // The program's process group (its pid); -1 when none runs.
    pid_t Group() const { return m_pid; }

    const std::string& GetError() const { return m_error; }
    std::string ReadLog() const;

private:
    pid_t m_pid;
    int m_nStdin;
    CTempDir m_dir;
    std::string m_error;
    // Whether the last Start failed for its port (the program ended at once,
    // or another program listened there).
    bool m_bPortLost = false;
    // The watchdog (its pipe's end and pid; -1: none could be started).
    void StartWatchdog();
    // A line to the watchdog.
    void TellWatchdog(const char* word);
    int m_nWatchdog = -1;
    pid_t m_watchdogPid = -1;
};

// Runs a program to its end without a shell, so that no path or argument
// is read as shell text: argv[0] is the program's path (CChildProcess::Find),
// the rest its arguments. It starts in the folder dir (empty: the test's
// own), with the environment of CChildEnvironment (and the variables,
// "NAME=VALUE" each) and standard input from /dev/null. What it prints on
// standard output is appended to *output, and so is its standard error when
// withErrors is true (else that goes to the test's). Returns its exit
// status; -1 when it did not start or ended by a signal (127 when the
// program or the folder is not there).
int RunProgram(const std::vector<std::string>& argv, std::string* output, const std::string& dir = std::string(),
               bool withErrors = false, const std::vector<std::string>& variables = {});

// The environment every program a test starts gets, whatever the test's
// own: a fixed search path and locale, and the sanitizers' options of the
// run (so that a child of a sanitizer build reports as the test does).
// The test's environment can be of any size, while a child may run under a
// small stack limit, which holds its environment as well as its main
// thread's frames, and a variable such as OPENSSL_CONF would change what a
// program does. Made before the fork: Pointers() is the array execve
// takes. variables ("NAME=VALUE" each) are added to it.
class CChildEnvironment
{
public:
    explicit CChildEnvironment(const std::vector<std::string>& variables = {});
    CChildEnvironment(const CChildEnvironment&) = delete;
    CChildEnvironment& operator=(const CChildEnvironment&) = delete;

    char* const* Pointers() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_variables;
    std::vector<char*> m_pointers;
};

} // namespace kqtest

#endif
