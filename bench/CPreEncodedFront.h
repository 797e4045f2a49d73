#ifndef KQ_BENCH_CPREENCODEDFRONT_H
#define KQ_BENCH_CPREENCODEDFRONT_H

// A front that answers every request with bytes encoded in advance, so that
// a round trip through it times the client library and the sockets alone.
//
// It sits between the client and a real front (the test or the simulated
// one) on loopback and relays both ways while the session is set up (the
// handshake and the login need a front that understands them). On the way
// down it notes the last package of every series. Arm() then switches it
// over: from there on it reads nothing from the real front, cuts the
// client's bytes into XMP units by their headers only, and answers each data
// unit with the last packages noted on the given series, as plain units
// whose sequence numbers are bumped in place. Nothing is decoded or matched,
// nothing is kept per request.
//
// One client connection.
// Thread: Start, Arm and Stop from one thread; the relay and the answers on
// a thread of its own.

#include "bench/RawPingPong.h"
#include "tools/testfront/CTestFrontCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPreEncodedFront
{
public:
    ~CPreEncodedFront() { Stop(); }

    // Listens on 127.0.0.1 and relays the connection it accepts to the
    // front at 127.0.0.1:upstreamPort.
    bool Start(int upstreamPort)
    {
        m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_listenFd, 1) != 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return false;
        m_port = ntohs(addr.sin_port);
        m_upstreamPort = upstreamPort;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    std::string GetAddress() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

    // Answers each further request with the last package seen on each of
    // these series, in this order. Waits until the switch is made; false
    // when a series has not been seen.
    bool Arm(const std::vector<uint16_t>& series)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (uint16_t s : series)
                if (m_last.count(s) == 0)
                    return false;
            m_armSeries = series;
        }
        m_armRequested = true;
        for (int i = 0; i < 5000 && !m_armed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_armed;
    }

    size_t AnswerSize() const { return m_answer.size(); }

    void Stop()
    {
        m_stop = true;
        if (m_clientFd >= 0)
            shutdown(m_clientFd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        for (int* fd : {&m_listenFd, &m_clientFd, &m_upstreamFd})
            if (*fd >= 0)
            {
                close(*fd);
                *fd = -1;
            }
    }

private:
    struct TPatch
    {
        size_t offset;
        uint16_t series;
    };

    void Run()
    {
        m_clientFd = accept(m_listenFd, nullptr, nullptr);
        m_upstreamFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_upstreamPort));
        if (m_clientFd < 0 || connect(m_upstreamFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            return;
        int one = 1;
        setsockopt(m_clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        setsockopt(m_upstreamFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (Relay())
            Answer();
    }

    // Until armed: both ways, noting the packages going down. True when armed.
    bool Relay()
    {
        char buf[65536];
        while (!m_stop)
        {
            if (m_armRequested)
            {
                BuildAnswer();
                m_armed = true;
                return true;
            }
            pollfd fds[2] = {{m_clientFd, POLLIN, 0}, {m_upstreamFd, POLLIN, 0}};
            if (poll(fds, 2, 1) < 0)
                return false;
            if (fds[0].revents != 0)
            {
                ssize_t n = recv(m_clientFd, buf, sizeof(buf), 0);
                if (n <= 0 || !WriteFull(m_upstreamFd, buf, static_cast<size_t>(n)))
                    return false;
            }
            if (fds[1].revents != 0)
            {
                ssize_t n = recv(m_upstreamFd, buf, sizeof(buf), 0);
                if (n <= 0 || !WriteFull(m_clientFd, buf, static_cast<size_t>(n)))
                    return false;
                m_down.append(buf, static_cast<size_t>(n));
                NoteDown();
            }
        }
        return false;
    }

    void NoteDown()
    {
        TTestXmpUnit unit;
        int used;
        while ((used = CTestFrontCodec::DecodeXmpUnit(m_down.data(), m_down.size(), &unit)) > 0)
        {
            m_down.erase(0, static_cast<size_t>(used));
            std::string wevo;
            TTestPackage package;
            if (unit.type == 2 && CTestFrontCodec::DecodeCompressUnit(unit.content, &wevo) &&
                CTestFrontCodec::DecodeWevo(wevo, &package) && package.series != 0)
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_last[package.series] = package;
            }
        }
    }

    void BuildAnswer()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (uint16_t s : m_armSeries)
        {
            const TTestPackage& last = m_last[s];
            m_seq[s] = last.seq;
            m_patches.push_back(TPatch{m_answer.size() + CTestFrontCodec::kSeqOffsetInPlainUnit, s});
            m_answer += CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(last),
                                                        CTestFrontCodec::METHOD_PLAIN);
        }
    }

    // Armed: a pre-encoded answer for each data unit of the client.
    void Answer()
    {
        std::vector<char> in(65536);
        size_t have = 0;
        while (!m_stop)
        {
            ssize_t n = recv(m_clientFd, in.data() + have, in.size() - have, 0);
            if (n <= 0)
                return;
            have += static_cast<size_t>(n);
            size_t pos = 0;
            while (have - pos >= CTestFrontCodec::kXmpHeaderSize)
            {
                const char* unit = in.data() + pos;
                size_t total = CTestFrontCodec::kXmpHeaderSize + static_cast<uint8_t>(unit[1]) +
                               CTestFrontCodec::GetU16(unit + 2);
                if (have - pos < total)
                    break;
                pos += total;
                if (unit[0] != 2)
                    continue; // keep-alives and the like
                for (const TPatch& patch : m_patches)
                    CTestFrontCodec::PutU32(&m_answer[patch.offset], ++m_seq[patch.series]);
                if (!WriteFull(m_clientFd, m_answer.data(), m_answer.size()))
                    return;
            }
            have -= pos;
            memmove(in.data(), in.data() + pos, have);
            if (have == in.size())
                return; // a unit larger than any XMP unit: not a client
        }
    }

    int m_listenFd = -1;
    int m_clientFd = -1;
    int m_upstreamFd = -1;
    int m_port = 0;
    int m_upstreamPort = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_armRequested{false};
    std::atomic<bool> m_armed{false};
    std::mutex m_mutex;
    std::string m_down;
    std::map<uint16_t, TTestPackage> m_last;
    std::vector<uint16_t> m_armSeries;
    std::string m_answer;
    std::vector<TPatch> m_patches;
    std::map<uint16_t, uint32_t> m_seq;
};

#endif
