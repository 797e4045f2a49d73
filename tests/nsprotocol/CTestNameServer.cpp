/*
 * Runs a loopback name server on its own thread that accepts one connection at a time and hands it
 * the script chosen by its connection index. Each session reads a fixed-length request, sends the
 * scripted reply pieces after their delays, then reads until the peer closes. Counters, scripts
 * and recorded requests share one mutex, and a condition variable wakes the Wait methods after
 * each change. NsGroup and the entry builders produce reply bytes: a type byte and a count byte,
 * then entries of address bytes followed by a port.
 */
#include "CTestNameServer.h"

#include "platform/SocketApi.h"
#include <chrono>

CTestNameServer::CTestNameServer(bool ipv6)
    : m_listener(kqtest::CLoopbackListener::LISTENING, ipv6), m_nRequestLength(0), m_nConnections(0), m_nClosed(0),
      m_bStop(false)
{
    // The thread reads every other member, so it is started only after the initializer list has
    // built them.
    m_thread = std::thread(&CTestNameServer::Run, this);
}

CTestNameServer::~CTestNameServer()
{
    // Every loop in Run and Serve checks this flag at least every 50 ms, so the join below returns
    // soon after.
    m_bStop = true;
    m_thread.join();
}

void CTestNameServer::SetScripts(const std::vector<TNsScript>& scripts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts = scripts;
}

std::vector<std::string> CTestNameServer::GetRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int CTestNameServer::GetConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nConnections;
}

int CTestNameServer::GetClosedCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nClosed;
}

bool CTestNameServer::WaitForConnections(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_nConnections >= n; });
}

bool CTestNameServer::WaitForClosed(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_nClosed >= n; });
}

void CTestNameServer::Run()
{
    while (!m_bStop) {
        int fd = m_listener.Accept(50);
        if (fd < 0)
            continue;
        TNsScript script;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_scripts.empty())
                script = m_scripts[std::min<size_t>(m_nConnections, m_scripts.size() - 1)];
            // Counted before serving, so WaitForConnections can succeed while the session is still
            // open.
            m_nConnections++;
        }
        m_changed.notify_all();
        Serve(fd, script);
        CloseSocket(fd);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted once Serve returns for any reason: peer close, failed send or stop.
            m_nClosed++;
        }
        m_changed.notify_all();
    }
}

void CTestNameServer::Serve(int fd, const TNsScript& script)
{
    // The request first (the client sends it right after connecting).
    std::string request;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With a request length of 0 nothing is read and an empty request is recorded. A 256-byte read
    // may take more than the length.
    while (static_cast<int>(request.size()) < m_nRequestLength && !m_bStop &&
           std::chrono::steady_clock::now() < deadline) {
        TSocketWait wait = {fd, kSocketReadable, 0};
        if (SocketWait(&wait, 1, 20) <= 0)
            continue;
        char buffer[256];
        ssize_t n = SocketRecv(fd, buffer, sizeof(buffer), 0);
        // A peer that closes before the request is complete gets no reply, and no request is
        // recorded.
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();
    for (const TNsReplyPiece& piece : script) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(piece.delayMs);
        // Sleeps in 2 ms steps so a stop is noticed during a long delay.
        while (!m_bStop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (SocketSend(fd, piece.bytes.data(), piece.bytes.size(), 0) < 0)
            return;
    }
    // Until the client closes.
    while (!m_bStop) {
        TSocketWait wait = {fd, kSocketReadable, 0};
        if (SocketWait(&wait, 1, 20) <= 0)
            continue;
        char buffer[256];
        if (SocketRecv(fd, buffer, sizeof(buffer), 0) <= 0)
            return;
    }
}

std::string NsGroup(int type, int count)
{
    std::string bytes;
    bytes.push_back(static_cast<char>(type));
    bytes.push_back(static_cast<char>(count));
    return bytes;
}

namespace {
// Low byte first: port 8080 (0x1F90) gives the bytes 0x90, 0x1F.
std::string Port(int port)
{
    std::string bytes;
    bytes.push_back(static_cast<char>(port & 0xFF));
    bytes.push_back(static_cast<char>((port >> 8) & 0xFF));
    return bytes;
}
} // namespace

std::string NsEntry4(const char* address, int port)
{
    unsigned char raw[4] = {0, 0, 0, 0};
    inet_pton(AF_INET, address, raw);
    return std::string(reinterpret_cast<char*>(raw), 4) + Port(port);
}

std::string NsEntry6(const char* address, int port)
{
    unsigned char raw[16] = {0};
    inet_pton(AF_INET6, address, raw);
    return std::string(reinterpret_cast<char*>(raw), 16) + Port(port);
}
