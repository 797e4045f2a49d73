#ifndef KQ_TESTS_EVENT_EVENTTESTUTIL_H
#define KQ_TESTS_EVENT_EVENTTESTUTIL_H

// Helpers of the event runtime tests: a hand-driven clock, a handler that
// runs code on the reactor's thread, gates and bounded waits.

#include "event/CEventHandler.h"
#include "event/CSelectReactor.h"
#include "platform/CMonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace kqtest {

// A clock the test moves by hand; counts its readings.
class TestClock : public CMonotonicClock
{
public:
    explicit TestClock(uint32_t start) : m_now(start), m_reads(0) {}
    uint32_t NowMs() override
    {
        m_reads.fetch_add(1);
        return m_now.load();
    }
    void Set(uint32_t now) { m_now.store(now); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }
    uint64_t Reads() const { return m_reads.load(); }

private:
    std::atomic<uint32_t> m_now;
    std::atomic<uint64_t> m_reads;
};

// Waits (without busy spinning for long) until pred holds; false after a
// generous bound, which only a broken implementation reaches.
inline bool WaitUntil(const std::function<bool()>& pred, int boundMs = 20000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A one-shot gate: Wait blocks until Open.
class Gate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // True when opened within the bound.
    bool Wait(int boundMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return m_open; });
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Event id with which CallHandler runs the std::function<int()> in pParam.
const int kCallEvent = 0x7701;

// Runs code on its reactor's thread: SendEvent(kCallEvent, 0, &fn).
class CallHandler : public CEventHandler
{
public:
    explicit CallHandler(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        if (eventId == kCallEvent)
            return (*static_cast<std::function<int()>*>(pParam))();
        return CEventHandler::HandleEvent(eventId, dwParam, pParam);
    }
    int Call(std::function<int()> fn) { return SendEvent(kCallEvent, 0, &fn); }
};

// A select reactor that counts its turns and its wake-up requests.
class CountingReactor : public CSelectReactor
{
public:
    explicit CountingReactor(CMonotonicClock* clock = nullptr) : CSelectReactor(clock) {}
    void HandleOtherTask() override
    {
        m_turns.fetch_add(1);
        CSelectReactor::HandleOtherTask();
    }
    void WakeUp() override
    {
        CSelectReactor::WakeUp();
        m_wakeRequests.fetch_add(1);
    }
    void ExitInstance() override { m_exited.Open(); }
    uint64_t Turns() const { return m_turns.load(); }
    uint64_t WakeRequests() const { return m_wakeRequests.load(); }
    Gate& Exited() { return m_exited; }
    size_t IOListSize() const { return m_ioList.size(); }

private:
    std::atomic<uint64_t> m_turns{0};
    std::atomic<uint64_t> m_wakeRequests{0};
    Gate m_exited;
};

// Starts the reactor's thread and waits until its loop runs (before that,
// a SendEvent is handled on the caller's thread).
inline bool StartLoop(CEventDispatcher* dispatcher)
{
    if (!dispatcher->Create())
        return false;
    return WaitUntil([dispatcher] { return dispatcher->IsRunning(); });
}

// Regular expression that matches exactly the given text (for death tests
// that check a whole output).
inline std::string ExactText(const std::string& text)
{
    std::string out = "^";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    out += '$';
    return out;
}

// Sends what the code writes to standard output to standard error, where
// a death test can match it.
inline void StdoutToStderr()
{
    fflush(stdout);
    dup2(2, 1);
}

} // namespace kqtest

#endif
