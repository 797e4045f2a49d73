#ifndef KQ_TESTFRONT_CSTALLEDLISTENER_H
#define KQ_TESTFRONT_CSTALLEDLISTENER_H

// A front that never answers a connect: a listening socket that never
// accepts and whose accept queue is already full, so a further connect to it
// stays in progress (its SYN is dropped) until the connecting side gives up.
// Thread: one thread at a time (the test's); UnusedPort on any thread.

#include <string>
#include <vector>

class CStalledListener
{
public:
    explicit CStalledListener(bool ipv6 = false);
    ~CStalledListener();
    CStalledListener(const CStalledListener&) = delete;
    CStalledListener& operator=(const CStalledListener&) = delete;

    // Listens and fills the queue; false when that fails.
    bool Start();
    void Stop();
    int GetPort() const { return m_port; }
    std::string GetAddress() const;

    // A port on the loopback address on which nothing listens (connects to
    // it are refused), found by binding an ephemeral port and letting it go.
    static int UnusedPort(bool ipv6 = false);

private:
    bool m_ipv6;
    int m_listenFd;
    int m_port;
    std::vector<int> m_fillers;
};

#endif
