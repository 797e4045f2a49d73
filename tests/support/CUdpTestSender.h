#ifndef KQ_TESTS_SUPPORT_CUDPTESTSENDER_H
#define KQ_TESTS_SUPPORT_CUDPTESTSENDER_H

// A UDP market-data sender for the tests, on 127.0.0.1 only: a socket on an
// ephemeral port that a client reaches as "udpp://127.0.0.1:<port>", a
// background thread that records every datagram it receives and answers each
// login request with the login response of the same number, and a second
// socket for datagrams from a foreign address. Datagrams go to the last
// client heard from (or to a port set by the test).

#include "platform/SocketApi.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CZEBDepthMarketDataField;
struct CZEBForQuoteRspField;

class CUdpTestSender
{
public:
    CUdpTestSender();
    ~CUdpTestSender();
    CUdpTestSender(const CUdpTestSender&) = delete;
    CUdpTestSender& operator=(const CUdpTestSender&) = delete;

    int Port() const { return m_nPort; }
    // "udpp://127.0.0.1:<port>"
    std::string Address() const;

    // Login requests are answered while this is on (the default).
    void SetAnswerLogin(bool on) { m_bAnswerLogin.store(on); }
    int LoginRequestCount() const { return m_nLoginRequests.load(); }
    int LastLoginNumber() const { return m_nLastLogin.load(); }

    // Whether a client has been heard from; its loopback port.
    bool HasClient();
    int ClientPort();
    // Sends to this loopback port from now on.
    void SetClientPort(int port);

    // What was received so far, in order.
    std::vector<std::string> Received();
    size_t ReceivedCount();
    // Waits until the thread has read every datagram that reached the
    // sender before the call (loopback queues a datagram on the receiving
    // socket when it is sent): a marker from the second socket, neither
    // recorded nor answered, is read after them. False when it was not.
    bool Drain();

    // One datagram to the client from the main socket, respectively from the
    // second socket (another port: a foreign sender). False when it was not
    // sent whole.
    bool Send(const std::string& bytes);
    bool SendFromSecondSocket(const std::string& bytes);
    bool SendHeartbeat() { return Send(std::string("\x60\x7E", 2)); }
    bool SendEmpty() { return Send(std::string()); }
    bool SendOversized(size_t length) { return Send(std::string(length, 'x')); }
    bool SendDepthMarketData(int number, const CZEBDepthMarketDataField& field);
    bool SendForQuote(const CZEBForQuoteRspField& field);

    // The records as the sender writes them.
    static std::string DepthMarketDataRecord(int number, const CZEBDepthMarketDataField& field);
    static std::string ForQuoteRecord(const CZEBForQuoteRspField& field);

private:
    void Run();
    bool SendOn(int socket, const std::string& bytes);

    int m_nSocket;
    int m_nSecondSocket;
    int m_nPort;
    int m_nSecondPort;
    std::atomic<int> m_nDrainsAsked;
    std::atomic<int> m_nDrainsSeen;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bAnswerLogin;
    std::atomic<int> m_nLoginRequests;
    std::atomic<int> m_nLastLogin;
    std::mutex m_mutex;
    bool m_bHasClient;
    struct sockaddr_in m_client;
    std::vector<std::string> m_received;
    std::thread m_thread;
};

#endif
