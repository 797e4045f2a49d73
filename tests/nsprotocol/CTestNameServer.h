#ifndef KQ_TESTS_NSPROTOCOL_CTESTNAMESERVER_H
#define KQ_TESTS_NSPROTOCOL_CTESTNAMESERVER_H

// A name server of our own on 127.0.0.1 (or ::1): accepts connections one
// after the other, reads the request and answers it with the scripted reply
// pieces (each after its delay), then keeps the connection open until the
// client closes it. A connection beyond the scripted ones gets the last
// script again.

#include "support/LoopbackListener.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TNsReplyPiece
{
    int delayMs;       // before this piece is sent
    std::string bytes; // sent as one write
};

typedef std::vector<TNsReplyPiece> TNsScript;

class CTestNameServer
{
public:
    explicit CTestNameServer(bool ipv6 = false);
    ~CTestNameServer();

    // Scripts for the first, second, ... connection. An empty script
    // answers nothing. Call before the client connects.
    void SetScripts(const std::vector<TNsScript>& scripts);
    // How many bytes make a request (read before answering; default 0).
    void SetRequestLength(int length) { m_nRequestLength = length; }

    int Port() const { return m_listener.Port(); }
    // "tcp://127.0.0.1:port" or "tcp6://::1:port".
    std::string Address() const { return m_listener.Address(); }

    std::vector<std::string> GetRequests();
    int GetConnectionCount();
    // Connections the client has closed so far.
    int GetClosedCount();
    bool WaitForConnections(int n, int timeoutMs);
    bool WaitForClosed(int n, int timeoutMs);

private:
    void Run();
    void Serve(int fd, const TNsScript& script);

    kqtest::CLoopbackListener m_listener;
    int m_nRequestLength;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TNsScript> m_scripts;
    std::vector<std::string> m_requests;
    int m_nConnections;
    int m_nClosed;
    std::atomic<bool> m_bStop;
    std::thread m_thread;
};

// Reply bytes: a group header followed by its entries.
std::string NsGroup(int type, int count);
// An IPv4 entry ("a.b.c.d") or IPv6 entry (IPv6 text) with its port.
std::string NsEntry4(const char* address, int port);
std::string NsEntry6(const char* address, int port);

#endif
