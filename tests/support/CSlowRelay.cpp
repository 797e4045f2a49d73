#include "support/CSlowRelay.h"

#include "support/LoopbackListener.h"

#include "platform/SocketApi.h"

#include <algorithm>
#include <chrono>

namespace kqtest {

namespace {
// How often the relay looks again at its sockets (and its pace's budget).
const int kTurnMs = 10;
// The most read from the server at a time, whatever the budget.
const size_t kMaxChunk = 512;

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sends what it can of *bytes without waiting; false when the peer is gone.
bool SendSome(int fd, std::string* bytes)
{
    while (!bytes->empty()) {
        const ssize_t n = SocketSend(fd, bytes->data(), bytes->size(), 0);
        if (n > 0) {
            bytes->erase(0, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && IsSocketRetry(SocketLastError());
    }
    return true;
}
} // namespace

CSlowRelay::CSlowRelay(int serverPort, uint64_t bytesPerSecond, int serverReceiveBuffer)
    : m_serverPort(serverPort), m_serverReceiveBuffer(serverReceiveBuffer), m_pace(bytesPerSecond)
{
}

CSlowRelay::~CSlowRelay()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        CloseSocket(m_listenFd);
}

bool CSlowRelay::Start()
{
    m_listenFd = SocketOpen(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(false, 0, &address);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_listenFd, 4) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    m_thread = std::thread([this] { Run(); });
    return true;
}

std::string CSlowRelay::Address() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

void CSlowRelay::SetPace(uint64_t bytesPerSecond)
{
    m_pace = bytesPerSecond;
}

void CSlowRelay::Run()
{
    int client = -1;
    while (!m_stop && client < 0) {
        TSocketWait w{m_listenFd, kSocketReadable, 0};
        if (SocketWait(&w, 1, kTurnMs) > 0)
            client = SocketAccept(m_listenFd, nullptr, nullptr);
    }
    if (client < 0)
        return;
    int server = SocketOpen(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address;
    const socklen_t length = LoopbackAddress(false, m_serverPort, &address);
    if (server >= 0 && m_serverReceiveBuffer > 0)
        SocketSetOption(server, SOL_SOCKET, SO_RCVBUF, &m_serverReceiveBuffer, sizeof(m_serverReceiveBuffer));
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        m_serverClosed = true;
        if (server >= 0)
            CloseSocket(server);
        CloseSocket(client);
        return;
    }
    SocketSetNonBlocking(client);
    SocketSetNonBlocking(server);
    std::string toClient;
    std::string toServer;
    // The pace's budget in millionths of a byte, at most a tenth of a
    // second's worth (a pause does not save up a burst).
    uint64_t credit = 0;
    int64_t last = NowUs();
    while (!m_stop) {
        const uint64_t pace = m_pace.load();
        // The server's socket is waited on only while a byte may be read
        // from it: one with bytes waiting must not end every wait at once.
        const bool readServer = credit >= 1000000 && toClient.empty();
        TSocketWait w[2] = {{client, kSocketReadable, 0}, {server, readServer ? kSocketReadable : short(0), 0}};
        SocketWait(w, 2, kTurnMs);
        const int64_t now = NowUs();
        credit = pace == 0 ? 0 : std::min<uint64_t>(credit + uint64_t(now - last) * pace, pace * 100000 + 1000000);
        last = now;
        const uint64_t budget = credit / 1000000;
        uint64_t left = budget;
        if (!Relay(client, server, &left, &toClient, &toServer))
            break;
        credit -= (budget - left) * 1000000;
    }
    CloseSocket(client);
    CloseSocket(server);
}

bool CSlowRelay::Relay(int client, int server, uint64_t* budget, std::string* toClient, std::string* toServer)
{
    char buffer[4096];
    // Client to server: at once.
    for (;;) {
        const ssize_t n = SocketRecv(client, buffer, sizeof(buffer), 0);
        if (n > 0) {
            toServer->append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && IsSocketRetry(SocketLastError()))
            break;
        SendSome(server, toServer);
        return false;
    }
    if (!SendSome(server, toServer))
        return false;
    // Server to client: what the budget allows, read only once what was
    // read before has passed.
    while (*budget > 0 && toClient->empty()) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(*budget, kMaxChunk));
        const ssize_t n = SocketRecv(server, buffer, want, 0);
        if (n > 0) {
            m_taken += static_cast<uint64_t>(n);
            toClient->assign(buffer, static_cast<size_t>(n));
            const size_t pending = toClient->size();
            if (!SendSome(client, toClient))
                return false;
            const uint64_t sent = pending - toClient->size();
            m_passed += sent;
            *budget -= std::min<uint64_t>(*budget, static_cast<uint64_t>(n));
            continue;
        }
        if (n < 0 && IsSocketRetry(SocketLastError()))
            break;
        m_serverClosed = true;
        SendSome(client, toClient);
        return false;
    }
    if (!toClient->empty()) {
        const size_t pending = toClient->size();
        if (!SendSome(client, toClient))
            return false;
        m_passed += pending - toClient->size();
    }
    return true;
}

} // namespace kqtest
