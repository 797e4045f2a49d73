#ifndef KQ_TESTS_SUPPORT_CSLOWRELAY_H
#define KQ_TESTS_SUPPORT_CSLOWRELAY_H

// Test kit: a relay on 127.0.0.1 between one client and a server port,
// that passes what the server sends at a set pace, as a slow link or a
// proxy between a client and its front would.
//   CSlowRelay relay(frontPort, 1024);     // 1 KB/s towards the client
//   ASSERT_TRUE(relay.Start());
//   ... the client connects to relay.Address() ...
//   relay.SetPace(0);                      // reads nothing more from the server
//   relay.TakenFromServer()                // bytes read from the server so far
// What the client sends goes to the server at once. The relay reads from
// the server only what it passes on (a few hundred bytes at a time), so
// the server's socket sees a reader of exactly that pace. When either side
// closes, the relay closes the other once it has passed on what it holds.
//
// Thread: every method on any thread; the relay runs on a thread of its own.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kqtest {

class CSlowRelay
{
public:
    // bytesPerSecond: the pace towards the client (0: nothing passes).
    // serverReceiveBuffer > 0: the receive buffer of the relay's socket to
    // the server (set before connecting), which bounds what the server's
    // system sees taken beyond what the relay read.
    CSlowRelay(int serverPort, uint64_t bytesPerSecond, int serverReceiveBuffer = 0);
    ~CSlowRelay();
    CSlowRelay(const CSlowRelay&) = delete;
    CSlowRelay& operator=(const CSlowRelay&) = delete;

    // Listens on an ephemeral port and starts the thread; false when it
    // cannot listen.
    bool Start();
    // "tcp://127.0.0.1:PORT".
    std::string Address() const;
    void SetPace(uint64_t bytesPerSecond);
    // Bytes read from the server, and passed to the client, so far.
    uint64_t TakenFromServer() const { return m_taken.load(); }
    uint64_t PassedToClient() const { return m_passed.load(); }
    // Whether the server's side of the relayed connection ended.
    bool ServerClosed() const { return m_serverClosed.load(); }

private:
    void Run();
    // One turn of passing bytes, reading at most *budget from the server
    // (less what it read); false once the connection is over.
    bool Relay(int client, int server, uint64_t* budget, std::string* toClient, std::string* toServer);

    int m_serverPort;
    int m_serverReceiveBuffer;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<uint64_t> m_pace;
    std::atomic<uint64_t> m_taken{0};
    std::atomic<uint64_t> m_passed{0};
    std::atomic<bool> m_serverClosed{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kqtest

#endif
