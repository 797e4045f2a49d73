#ifndef KQ_TESTS_SOCKSNETWORK_CTESTSOCKS4APROXY_H
#define KQ_TESTS_SOCKSNETWORK_CTESTSOCKS4APROXY_H

// A small SOCKS4a proxy of our own for the one variant that no packaged
// server speaks: it accepts on 127.0.0.1, reads a SOCKS4a CONNECT request,
// connects to the named host only when it is a loopback address, answers
// 90 (granted) or 91 and then relays bytes both ways until a side closes.

#include "support/LoopbackListener.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CTestSocks4aProxy
{
public:
    CTestSocks4aProxy();
    ~CTestSocks4aProxy();

    int Port() const { return m_listener.Port(); }
    // The raw requests received so far.
    std::vector<std::string> GetRequests();

private:
    void Run();
    void Serve(int fd);

    kqtest::CLoopbackListener m_listener;
    std::atomic<bool> m_bStop;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

#endif
