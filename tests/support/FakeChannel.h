#ifndef KQ_TESTS_SUPPORT_FAKECHANNEL_H
#define KQ_TESTS_SUPPORT_FAKECHANNEL_H

// Test kit: FakeChannel, an in-memory stream (or other type) channel. The
// test feeds input chunks and takes what was written; reads and writes can
// be made to fail, and writes limited per call. Thread-safe.

#include "network/CChannel.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kqtest {

// An in-memory channel. Reads hand out the queued input chunks (a chunk
// larger than the room is split); writes append to the output, accepting at
// most the write limit per call. Thread-safe, for the send-from-many-threads
// tests.
class FakeChannel : public CChannel
{
public:
    explicit FakeChannel(int type = CHANNEL_TYPE_STREAM, int id = 1000, bool* destroyed = nullptr)
        : CChannel(type, id), m_nWriteLimit(1 << 30), m_bReadFails(false), m_bWriteFails(false), m_nWriteCalls(0),
          m_nDisconnects(0), m_pDestroyed(destroyed)
    {
    }
    ~FakeChannel() override
    {
        if (m_pDestroyed != nullptr)
            *m_pDestroyed = true;
    }

    void Feed(const std::string& bytes)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_input.push_back(bytes);
    }
    std::string TakeOutput()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        std::string out;
        out.swap(m_output);
        return out;
    }
    std::string Output()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_output;
    }
    std::vector<int> WriteSizes()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_writeSizes;
    }
    void SetWriteLimit(int limit) { m_nWriteLimit.store(limit); }
    void SetReadFails(bool fails) { m_bReadFails.store(fails); }
    void SetWriteFails(bool fails) { m_bWriteFails.store(fails); }
    int WriteCalls() const { return m_nWriteCalls.load(); }
    int Disconnects() const { return m_nDisconnects.load(); }
    int ReadCalls() const { return m_nReadCalls.load(); }
    std::vector<int> ReadRooms()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_readRooms;
    }

protected:
    int ReadImp(int length, char* buffer) override
    {
        m_nReadCalls.fetch_add(1);
        if (m_bReadFails.load())
            return -1;
        std::lock_guard<std::mutex> g(m_mutex);
        m_readRooms.push_back(length);
        if (m_input.empty())
            return 0;
        if (length <= 0)
            return -1;
        std::string& chunk = m_input.front();
        int n = std::min<int>(length, static_cast<int>(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, buffer);
        chunk.erase(0, static_cast<size_t>(n));
        if (chunk.empty())
            m_input.pop_front();
        return n;
    }
    int WriteImp(int length, const char* data) override
    {
        m_nWriteCalls.fetch_add(1);
        if (m_bWriteFails.load())
            return -1;
        std::lock_guard<std::mutex> g(m_mutex);
        int n = std::min(length, m_nWriteLimit.load());
        m_output.append(data, static_cast<size_t>(n));
        m_writeSizes.push_back(n);
        return n;
    }
    bool Available() override { return true; }
    bool DisconnectImp() override
    {
        m_nDisconnects.fetch_add(1);
        return false;
    }
    bool CheckConnectionImp() override { return true; }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_input;
    std::string m_output;
    std::vector<int> m_writeSizes;
    std::vector<int> m_readRooms;
    std::atomic<int> m_nWriteLimit;
    std::atomic<bool> m_bReadFails;
    std::atomic<bool> m_bWriteFails;
    std::atomic<int> m_nWriteCalls;
    std::atomic<int> m_nReadCalls{0};
    std::atomic<int> m_nDisconnects;
    bool* m_pDestroyed;
};

} // namespace kqtest

#endif
