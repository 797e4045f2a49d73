#ifndef KQ_TESTS_CHANNELPROTOCOL_PROTOCOLTESTSUPPORT_H
#define KQ_TESTS_CHANNELPROTOCOL_PROTOCOLTESTSUPPORT_H

// Doubles shared by the tests of the channel protocol, sessions, XMP and
// compression layers: an in-memory channel, a hand-driven clock and a
// reactor whose clock and event queue the test drives when its thread is
// not running, recorders for callbacks and events.

#include "channelprotocol/CProtocol.h"
#include "channelprotocol/CSession.h"
#include "channelprotocol/CSessionCallback.h"
#include "datastruct/CPackage.h"
#include "event/CSelectReactor.h"
#include "network/CChannel.h"
#include "platform/CMonotonicClock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace prototest
{

typedef std::string Bytes;

inline Bytes Hex(const std::vector<int>& bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

// A clock the test moves by hand.
class ManualClock : public CMonotonicClock
{
public:
    explicit ManualClock(uint32_t start = 1000000) : m_now(start) {}
    uint32_t NowMs() override { return m_now.load(); }
    void Set(uint32_t ms) { m_now.store(ms); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<uint32_t> m_now;
};

// A reactor whose loop does not run in most tests: SendEvent is then
// handled inline on the test's thread, and the test reads the clock and
// delivers posted events itself.
class TestReactor : public CSelectReactor
{
public:
    explicit TestReactor(CMonotonicClock* clock) : CSelectReactor(clock) {}
    void Tick() { ReadClock(); }
    void Deliver() { DispatchEvents(); }
};

// An in-memory channel. Reads hand out the queued input chunks (a chunk
// larger than the room is split); writes append to the output, accepting at
// most the write limit per call. Thread-safe, for the send-from-many-threads
// tests.
class FakeChannel : public CChannel
{
public:
    explicit FakeChannel(int type = CHANNEL_TYPE_STREAM, int id = 1000, bool* destroyed = nullptr)
        : CChannel(type, id), m_nWriteLimit(1 << 30), m_bReadFails(false), m_bWriteFails(false),
          m_nWriteCalls(0), m_nDisconnects(0), m_pDestroyed(destroyed)
    {
    }
    ~FakeChannel() override
    {
        if (m_pDestroyed != nullptr)
            *m_pDestroyed = true;
    }

    void Feed(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_input.push_back(bytes);
    }
    Bytes TakeOutput()
    {
        std::lock_guard<std::mutex> g(m_lock);
        Bytes out;
        out.swap(m_output);
        return out;
    }
    Bytes Output()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_output;
    }
    std::vector<int> WriteSizes()
    {
        std::lock_guard<std::mutex> g(m_lock);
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
        std::lock_guard<std::mutex> g(m_lock);
        return m_readRooms;
    }

protected:
    int ReadImp(int length, char* buffer) override
    {
        m_nReadCalls.fetch_add(1);
        if (m_bReadFails.load())
            return -1;
        std::lock_guard<std::mutex> g(m_lock);
        m_readRooms.push_back(length);
        if (m_input.empty())
            return 0;
        if (length <= 0)
            return -1;
        Bytes& chunk = m_input.front();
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
        std::lock_guard<std::mutex> g(m_lock);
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
    std::mutex m_lock;
    std::deque<Bytes> m_input;
    Bytes m_output;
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

// Records the session callbacks.
class RecordingSessionCallback : public CSessionCallback
{
public:
    void OnSessionConnected(CSession* session) override { connected.push_back(session); }
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        disconnected.push_back(session);
        reasons.push_back(reason);
        channelConnectedAtNotify = session->GetChannel()->IsConnected();
    }
    void OnSessionWarning(CSession* session, int eventId, int param) override
    {
        (void)session;
        warnings.push_back(std::make_pair(eventId, param));
    }
    std::vector<CSession*> connected;
    std::vector<CSession*> disconnected;
    std::vector<int> reasons;
    std::vector<std::pair<int, int>> warnings;
    bool channelConnectedAtNotify = true;
};

// Records every event sent to it.
class RecordingHandler : public CEventHandler
{
public:
    explicit RecordingHandler(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        (void)pParam;
        events.push_back(std::make_pair(eventId, dwParam));
        return 0;
    }
    std::vector<std::pair<int, int>> events;
};

// Top of a test stack: records the units handed up, answers with a set
// result, and can send packages down through the layer it sits on.
class RecordingReceiver : public CProtocolCallback
{
public:
    int OnRecvPackage(CPackage* package, CProtocol* sender) override
    {
        units.push_back(Bytes(package->Address(), static_cast<size_t>(package->Length())));
        senders.push_back(sender);
        activeIds.push_back(package->GetActiveID());
        return result;
    }
    std::vector<Bytes> units;
    std::vector<CProtocol*> senders;
    std::vector<int> activeIds;
    int result = 0;
};

// A package laid over a copy of the given bytes with reserve bytes of
// header room in front.
inline void FillPackage(CPackage* package, const Bytes& bytes, int reserve)
{
    package->AllocateMax(static_cast<int>(bytes.size()), reserve);
    char* data = package->Reset();
    std::copy(bytes.begin(), bytes.end(), data);
    package->Truncate(static_cast<int>(bytes.size()));
}

// Runs code on a reactor's thread and waits for it (a synchronous event).
class RunOnReactor : public CEventHandler
{
public:
    explicit RunOnReactor(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        (void)eventId;
        (void)dwParam;
        if (pParam != nullptr)
            (*static_cast<std::function<void()>*>(pParam))();
        return 0;
    }
    void Run(std::function<void()> fn) { SendEvent(1, 0, &fn); }
};

// Waits until pred holds; false after a bound only a fault reaches.
inline bool WaitFor(const std::function<bool()>& pred, int boundMs = 20000)
{
    for (int i = 0; i < boundMs && !pred(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

} // namespace prototest

#endif
