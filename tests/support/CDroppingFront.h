#ifndef KQ_TESTS_SUPPORT_CDROPPINGFRONT_H
#define KQ_TESTS_SUPPORT_CDROPPINGFRONT_H

// Test kit: CDroppingFront(kind) - a loopback front that never serves a
// session, on a thread of its own:
//   CLOSE   - accepts every connection and closes it at once;
//   GARBAGE - accepts every connection, writes bytes that no protocol layer
//             takes, and closes it once the client has given up on it.
// Connections() counts the connections accepted so far.

#include "support/LoopbackListener.h"

#include <atomic>
#include <thread>
#include <vector>

namespace kqtest {

class CDroppingFront
{
public:
    enum TKind
    {
        CLOSE,
        GARBAGE,
    };

    explicit CDroppingFront(TKind kind);
    ~CDroppingFront();
    CDroppingFront(const CDroppingFront&) = delete;
    CDroppingFront& operator=(const CDroppingFront&) = delete;

    int Port() const { return m_listener.Port(); }
    // "tcp://127.0.0.1:port".
    const char* Address() const { return m_listener.Address(); }
    int Connections() const { return m_nConnections.load(); }

private:
    void Run();
    // Closes the open connections whose client has closed its end.
    void CloseFinished(bool all);

    TKind m_kind;
    CLoopbackListener m_listener;
    std::vector<int> m_open; // GARBAGE connections the client still holds
    std::atomic<int> m_nConnections;
    std::atomic<bool> m_bStop;
    std::thread m_thread;
};

} // namespace kqtest

#endif
