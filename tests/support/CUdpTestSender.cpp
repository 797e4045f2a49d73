/*
 * Plays a UDP market-data server for tests on two non-blocking loopback sockets. The constructor
 * opens both and starts Run, which reads the main socket, records each datagram, takes its sender
 * as the client and answers login requests through Send. Every send goes to the client recorded
 * under m_mutex, so a test usually waits for the client's first datagram before sending. Drain
 * sends a marker from the second socket to the main one and waits until Run has counted it.
 */
#include "support/CUdpTestSender.h"
#include "support/Wait.h"

#include "ZEBFieldStructs.h"
#include "udpmdprotocol/CUdpMDPackage.h"

#include "platform/SocketApi.h"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// The marker goes out with its terminating zero, six bytes, and Run matches it only with that
// length and from the second socket's port.
const char kDrainMarker[] = "drain";

// Binding port 0 lets the system pick a free port, which getsockname reads back; on failure the
// socket is closed before the exception.
int OpenLoopbackSocket(int* port)
{
    int s = SocketOpen(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && !SocketSetNonBlocking(s)) {
        CloseSocket(s);
        s = -1;
    }
    if (s < 0)
        throw std::runtime_error("udp test sender: socket");
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = 0;
    if (bind(s, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
        CloseSocket(s);
        throw std::runtime_error("udp test sender: bind");
    }
    socklen_t length = sizeof(local);
    getsockname(s, reinterpret_cast<struct sockaddr*>(&local), &length);
    *port = ntohs(local.sin_port);
    return s;
}

} // namespace

CUdpTestSender::CUdpTestSender()
    : m_nSocket(-1), m_nSecondSocket(-1), m_nPort(0), m_nSecondPort(0), m_nDrainsAsked(0), m_nDrainsSeen(0),
      m_bStop(false), m_bAnswerLogin(true), m_nLoginRequests(0), m_nLastLogin(0), m_bHasClient(false)
{
    memset(&m_client, 0, sizeof(m_client));
    // Both sockets and ports are set before the thread starts, since Run reads m_nSocket and
    // m_nSecondPort.
    m_nSocket = OpenLoopbackSocket(&m_nPort);
    m_nSecondSocket = OpenLoopbackSocket(&m_nSecondPort);
    m_thread = std::thread([this] { Run(); });
}

CUdpTestSender::~CUdpTestSender()
{
    // Run sees the flag within its 5 ms wait; the sockets are closed only after the join, so the
    // thread never reads a closed descriptor.
    m_bStop.store(true);
    m_thread.join();
    CloseSocket(m_nSocket);
    CloseSocket(m_nSecondSocket);
}

std::string CUdpTestSender::Address() const
{
    return "udpp://127.0.0.1:" + std::to_string(m_nPort);
}

bool CUdpTestSender::HasClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHasClient;
}

int CUdpTestSender::ClientPort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHasClient ? ntohs(m_client.sin_port) : 0;
}

void CUdpTestSender::SetClientPort(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_client.sin_family = AF_INET;
    m_client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_client.sin_port = htons(static_cast<uint16_t>(port));
    // Run overwrites this with the sender of the next datagram it records.
    m_bHasClient = true;
}

std::vector<std::string> CUdpTestSender::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

size_t CUdpTestSender::ReceivedCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

bool CUdpTestSender::Drain()
{
    // This call's sequence number: after two earlier drains it is 3, and the wait ends once Run
    // has seen three markers, the last queued behind every datagram sent before it.
    int asked = m_nDrainsAsked.fetch_add(1) + 1;
    struct sockaddr_in self;
    memset(&self, 0, sizeof(self));
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = htons(static_cast<uint16_t>(m_nPort));
    ssize_t sent = SocketSendTo(m_nSecondSocket, kDrainMarker, sizeof(kDrainMarker), 0,
                                reinterpret_cast<struct sockaddr*>(&self), sizeof(self));
    if (sent != static_cast<ssize_t>(sizeof(kDrainMarker)))
        return false;
    return kqtest::WaitUntil([&] { return m_nDrainsSeen.load() >= asked; });
}

bool CUdpTestSender::SendOn(int socket, const std::string& bytes)
{
    struct sockaddr_in client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bHasClient)
            return false;
        // A copy, so that the send itself runs without holding the mutex.
        client = m_client;
    }
    // The socket does not block: a send the system cannot take at once
    // ("try again", seen under Wine on a loaded machine) waits until the
    // socket is writable and goes again, within the kit's wait cap.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kqtest::kWaitCapMs);
    for (;;) {
        ssize_t sent = SocketSendTo(socket, bytes.data(), bytes.size(), 0,
                                    reinterpret_cast<struct sockaddr*>(&client), sizeof(client));
        if (sent == static_cast<ssize_t>(bytes.size()))
            return true;
        // A short send leaves the error at 0 and is reported as "short".
        int error = sent < 0 ? SocketLastError() : 0;
        if (sent >= 0 || !IsSocketRetry(error) || std::chrono::steady_clock::now() >= deadline) {
            char text[128];
            fprintf(stderr, "CUdpTestSender: sendto of %zu bytes gave %lld (%s)\n", bytes.size(),
                    static_cast<long long>(sent), sent < 0 ? SystemErrorText(error, text, sizeof(text)) : "short");
            return false;
        }
        TSocketWait pfd = {socket, kSocketWritable, 0};
        // Up to 10 ms for the socket to become writable, then another try; the deadline is checked
        // after each failed try.
        SocketWait(&pfd, 1, 10);
    }
}

bool CUdpTestSender::Send(const std::string& bytes)
{
    return SendOn(m_nSocket, bytes);
}

bool CUdpTestSender::SendFromSecondSocket(const std::string& bytes)
{
    return SendOn(m_nSecondSocket, bytes);
}

std::string CUdpTestSender::DepthMarketDataRecord(int number, const CZEBDepthMarketDataField& field)
{
    CUdpMDPackage package;
    package.AllocateMax(4096, 0);
    int length = package.MakeDepthMarketData(&number, &field);
    return length > 0 ? std::string(package.Address(), static_cast<size_t>(length)) : std::string();
}

std::string CUdpTestSender::ForQuoteRecord(const CZEBForQuoteRspField& field)
{
    CUdpMDPackage package;
    package.AllocateMax(1024, 0);
    int length = package.MakeForQuote(&field);
    return length > 0 ? std::string(package.Address(), static_cast<size_t>(length)) : std::string();
}

bool CUdpTestSender::SendDepthMarketData(int number, const CZEBDepthMarketDataField& field)
{
    return Send(DepthMarketDataRecord(number, field));
}

bool CUdpTestSender::SendForQuote(const CZEBForQuoteRspField& field)
{
    return Send(ForQuoteRecord(field));
}

void CUdpTestSender::Run()
{
    // Large enough for any UDP datagram, so nothing is cut.
    char buffer[65536];
    while (!m_bStop.load()) {
        TSocketWait pfd = {m_nSocket, kSocketReadable, 0};
        if (SocketWait(&pfd, 1, 5) <= 0)
            continue;
        struct sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        ssize_t got = SocketRecvFrom(m_nSocket, buffer, sizeof(buffer), 0, reinterpret_cast<struct sockaddr*>(&from),
                                     &fromLength);
        if (got < 0)
            continue;
        std::string datagram(buffer, static_cast<size_t>(got));
        // Markers change neither the client nor the record, so a Drain leaves Received as it was.
        if (ntohs(from.sin_port) == m_nSecondPort && datagram == std::string(kDrainMarker, sizeof(kDrainMarker))) {
            m_nDrainsSeen.fetch_add(1);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Any other datagram, even one from the second socket, makes its sender the client.
            m_client = from;
            m_bHasClient = true;
            m_received.push_back(datagram);
        }
        CUdpMDPackage package;
        package.SetData(buffer, static_cast<int>(got));
        // Only login requests go further; all other datagrams are only recorded.
        if (package.GetPackageType() != UDPMD_LOGIN_REQUEST)
            continue;
        int number = package.GetLoginNumber();
        m_nLastLogin.store(number);
        m_nLoginRequests.fetch_add(1);
        if (!m_bAnswerLogin.load())
            continue;
        CUdpMDPackage answer;
        answer.AllocateMax(64, 0);
        int length = answer.MakeLoginResponse(&number);
        // The response goes to m_client, which was just set to the requester unless SetClientPort
        // changed it meanwhile.
        if (length > 0)
            Send(std::string(answer.Address(), static_cast<size_t>(length)));
    }
}
