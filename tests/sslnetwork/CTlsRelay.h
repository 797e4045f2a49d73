#ifndef KQ_TESTS_SSLNETWORK_CTLSRELAY_H
#define KQ_TESTS_SSLNETWORK_CTLSRELAY_H

// Makes the test front speak TLS: accepts TLS connections on 127.0.0.1 (or
// ::1) with the given certificate and key, opens a plain connection to the
// test front's port for each and relays the bytes both ways until either
// side closes.

#include "support/LoopbackListener.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

class CTlsRelay
{
public:
    CTlsRelay(const std::string& certificate, const std::string& key, int frontPort, bool ipv6 = false);
    ~CTlsRelay();

    bool IsReady() const { return m_pContext != nullptr; }
    int Port() const { return m_listener.Port(); }
    // Handshakes completed.
    int GetHandshakeCount() const { return m_nHandshakes.load(); }

private:
    void Run();
    void Serve(int fd);

    kqtest::CLoopbackListener m_listener;
    SSL_CTX* m_pContext;
    int m_nFrontPort;
    bool m_bIPv6;
    std::atomic<bool> m_bStop;
    std::atomic<int> m_nHandshakes;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

#endif
