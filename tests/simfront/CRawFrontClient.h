#ifndef KQ_TESTS_SIMFRONT_CRAWFRONTCLIENT_H
#define KQ_TESTS_SIMFRONT_CRAWFRONTCLIENT_H

// A bare connection to a front on 127.0.0.1: no handshake, no login, just
// packages written in the front's framing and the packages it answers with,
// as anyone who can reach the port can send them.

#include "support/LoopbackListener.h"
#include "support/Wait.h"

#include "platform/SocketApi.h"
#include "tools/testfront/CTestFrontCodec.h"

#include <string>
#include <vector>

class CRawFrontClient
{
public:
    // receiveBuffer > 0: the socket's receive buffer, set before connecting
    // (a small one makes a client that does not read back up at once).
    explicit CRawFrontClient(int port, int receiveBuffer = 0)
    {
        m_fd = SocketOpen(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return;
        if (receiveBuffer > 0)
            SocketSetOption(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_storage address;
        const socklen_t length = kqtest::LoopbackAddress(false, port, &address);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            CloseSocket(m_fd);
            m_fd = -1;
        }
    }
    ~CRawFrontClient()
    {
        if (m_fd >= 0)
            CloseSocket(m_fd);
    }
    CRawFrontClient(const CRawFrontClient&) = delete;
    CRawFrontClient& operator=(const CRawFrontClient&) = delete;

    bool IsConnected() const { return m_fd >= 0; }

    // The package as one plain data unit; false once the front closed.
    bool Send(const TTestPackage& package)
    {
        const std::string unit =
            CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(package), CTestFrontCodec::METHOD_PLAIN);
        size_t sent = 0;
        while (sent < unit.size()) {
            const ssize_t n = SocketSend(m_fd, unit.data() + sent, unit.size() - sent, 0);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until a package for which pred holds arrives (true), the front
    // closes or the wait's cap passes (false).
    template <class Pred>
    bool WaitForPackage(Pred pred)
    {
        bool found = false;
        kqtest::WaitUntil([&] {
            if (!ReadSome())
                return true;
            for (; m_seen < m_packages.size(); ++m_seen)
                found = found || pred(m_packages[m_seen]);
            return found;
        });
        return found;
    }
    // Reads until the front closes the connection (true), or the cap passes.
    bool WaitForClose()
    {
        return kqtest::WaitUntil([&] { return !ReadSome(); });
    }
    const std::vector<TTestPackage>& Packages() const { return m_packages; }

    // Reads and drops what has come to any of the clients (kept by none),
    // waiting up to waitMs for some; the bytes read. A client whose
    // connection ended is closed (IsConnected turns false).
    static size_t Discard(const std::vector<CRawFrontClient*>& clients, int waitMs)
    {
        std::vector<TSocketWait> waits;
        std::vector<CRawFrontClient*> waited;
        for (CRawFrontClient* c : clients)
            if (c->m_fd >= 0) {
                waits.push_back(TSocketWait{c->m_fd, kSocketReadable, 0});
                waited.push_back(c);
            }
        if (waits.empty() || SocketWait(waits.data(), waits.size(), waitMs) <= 0)
            return 0;
        size_t bytes = 0;
        char buffer[65536];
        for (size_t i = 0; i < waits.size(); ++i) {
            if (waits[i].revents == 0)
                continue;
            const ssize_t n = SocketRecv(waits[i].socket, buffer, sizeof(buffer), 0);
            if (n > 0)
                bytes += static_cast<size_t>(n);
            else if (n == 0 || !IsSocketRetry(SocketLastError())) {
                CloseSocket(waited[i]->m_fd);
                waited[i]->m_fd = -1;
            }
        }
        return bytes;
    }

private:
    // Takes what has arrived; false once the connection ended.
    bool ReadSome()
    {
        TSocketWait wait = {m_fd, kSocketReadable, 0};
        if (SocketWait(&wait, 1, 10) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = SocketRecv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return n < 0 && IsSocketRetry(SocketLastError());
        m_in.append(buffer, static_cast<size_t>(n));
        TTestXmpUnit unit;
        int taken;
        while ((taken = CTestFrontCodec::DecodeXmpUnit(m_in.data(), m_in.size(), &unit)) > 0) {
            m_in.erase(0, static_cast<size_t>(taken));
            std::string wevo;
            TTestPackage package;
            if (unit.type == 2 && CTestFrontCodec::DecodeCompressUnit(unit.content, &wevo) &&
                CTestFrontCodec::DecodeWevo(wevo, &package))
                m_packages.push_back(package);
        }
        return true;
    }

    int m_fd = -1;
    std::string m_in;
    std::vector<TTestPackage> m_packages;
    size_t m_seen = 0;
};

#endif
