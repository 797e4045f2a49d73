#ifndef KQ_TESTS_SUPPORT_WAIT_H
#define KQ_TESTS_SUPPORT_WAIT_H

// Test kit: waiting for another thread.
//   WaitUntil(pred [, capMs]) - polls pred every 200 us; false only when the
//                               generous cap (20 s) passes, which only a
//                               fault reaches. Use it instead of sleeps.
//   Gate                      - a one-shot latch: Wait blocks until Open.
//   HeldStep                  - a step a test holds another thread at: the
//                               thread calls Hold there (from a hook),
//                               the test waits for reached, does what must
//                               come in between, then opens letGo.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kqtest {

const int kWaitCapMs = 20000;

inline bool WaitUntil(const std::function<bool()>& pred, int capMs = kWaitCapMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class Gate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // True when opened within the cap.
    bool Wait(int capMs = kWaitCapMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(capMs), [this] { return m_open; });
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

struct HeldStep
{
    Gate reached;
    Gate letGo;
    // On the held thread: tells the test, then waits, longer than any of
    // the kit's waits, until the test lets it go.
    void Hold()
    {
        reached.Open();
        letGo.Wait(3 * kWaitCapMs);
    }
};

} // namespace kqtest

#endif
