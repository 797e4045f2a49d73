/*
 * Runs a SOCKS4a proxy on a loopback listener. A Run thread accepts connections and starts one
 * Serve thread for each. Serve reads one request, records it for GetRequests, answers it and
 * relays bytes until a side closes. All the threads check m_bStop between short waits, so setting
 * it in the destructor ends them.
 */
#include "CTestSocks4aProxy.h"

#include "platform/SocketApi.h"

#include <cstring>

CTestSocks4aProxy::CTestSocks4aProxy() : m_listener(kqtest::CLoopbackListener::LISTENING), m_bStop(false)
{
    m_thread = std::thread(&CTestSocks4aProxy::Run, this);
}

// The accept thread is joined first: it alone appends to m_workers, so the list is fixed before
// its threads are joined.
CTestSocks4aProxy::~CTestSocks4aProxy()
{
    m_bStop = true;
    m_thread.join();
    for (std::thread& t : m_workers)
        t.join();
}

std::vector<std::string> CTestSocks4aProxy::GetRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CTestSocks4aProxy::Run()
{
    while (!m_bStop) {
        int fd = m_listener.Accept(50);
        if (fd >= 0)
            m_workers.emplace_back(&CTestSocks4aProxy::Serve, this, fd);
    }
}

namespace {

// Reads until the request is whole (header, user id, host, each text with
// its zero); false on a closed or silent connection.
bool ReadRequest(int fd, std::string* request, const std::atomic<bool>& stop)
{
    int zeros = 0;
    while (!stop) {
        TSocketWait wait = {fd, kSocketReadable, 0};
        if (SocketWait(&wait, 1, 20) <= 0)
            continue;
        char c;
        if (SocketRecv(fd, &c, 1, 0) != 1)
            return false;
        request->push_back(c);
        // Zeros count only past the 8-byte header, so the header's own zero bytes are ignored, and
        // the second zero ends the host name. Example: with an empty user id, its zero is byte 8,
        // and "localhost" with its zero ends the request at 19 bytes.
        if (request->size() > 8 && c == '\0' && ++zeros == 2)
            return true;
        if (request->size() > 1024)
            return false;
    }
    return false;
}

int ConnectLoopback(const std::string& host, int port)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return -1;
    struct sockaddr_in address = *reinterpret_cast<struct sockaddr_in*>(result->ai_addr);
    freeaddrinfo(result);
    // Tests talk to loopback peers only.
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127)
        return -1;
    address.sin_port = htons(static_cast<uint16_t>(port));
    int fd = SocketOpen(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

} // namespace

void CTestSocks4aProxy::Serve(int fd)
{
    std::string request;
    if (!ReadRequest(fd, &request, m_bStop)) {
        CloseSocket(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    const unsigned char* r = reinterpret_cast<const unsigned char*>(request.data());
    // The port is big-endian in bytes 2 and 3, so 0x1F 0x90 gives 8080. In the 19-byte example,
    // userEnd is 8, so host is substr(9, 9), which is "localhost" without its final zero.
    int port = (r[2] << 8) | r[3];
    size_t userEnd = request.find('\0', 8);
    std::string host = request.substr(userEnd + 1, request.size() - userEnd - 2);
    // Requires version 4, command 1 (CONNECT) and an address 0.0.0.x with x nonzero, which marks a
    // SOCKS4a request that carries a host name.
    bool valid = r[0] == 4 && r[1] == 1 && r[4] == 0 && r[5] == 0 && r[6] == 0 && r[7] != 0;
    int target = valid ? ConnectLoopback(host, port) : -1;
    // The reply echoes the port bytes with a zero address; 90 grants the request, and 91 refuses
    // it, after which the connection is closed.
    unsigned char reply[8] = {0, static_cast<unsigned char>(target >= 0 ? 90 : 91), r[2], r[3], 0, 0, 0, 0};
    SocketSend(fd, reply, sizeof(reply), 0);
    if (target < 0) {
        CloseSocket(fd);
        return;
    }
    TSocketWait fds[2] = {{fd, kSocketReadable, 0}, {target, kSocketReadable, 0}};
    char buffer[16384];
    while (!m_bStop) {
        if (SocketWait(fds, 2, 20) <= 0)
            continue;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; i++) {
            if (fds[i].revents == 0)
                continue;
            ssize_t n = SocketRecv(fds[i].socket, buffer, sizeof(buffer), 0);
            // Each readable side is read and written to the other (1 - i); an end, an error or a
            // short send stops the relay, and both sockets are then closed.
            if (n <= 0 || SocketSend(fds[1 - i].socket, buffer, static_cast<size_t>(n), 0) != n)
                closed = true;
        }
        if (closed)
            break;
    }
    CloseSocket(target);
    CloseSocket(fd);
}
