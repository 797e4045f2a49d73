#ifndef KQ_TESTS_SUPPORT_BLOCKINGCALL_H
#define KQ_TESTS_SUPPORT_BLOCKINGCALL_H

// Test kit: a call that is expected to block, run on a thread of its own.
//   BlockingCall call([&] { api->Join(); });
//   ASSERT_TRUE(call.WaitUntilBlocked()); // asleep inside the call
//   ... whatever must happen while it waits ...
//   call.Join();                          // the call has returned
// WaitUntilBlocked looks at the thread's scheduler state: once the thread
// has entered the call, "sleeping" can only mean waiting inside it (a lock,
// a condition, a join), never merely "not scheduled yet". It answers false
// when the call returned instead of blocking. The scheduler state is read
// from /proc: WaitUntilBlocked and IsSleeping are Linux's; IsDone and Join
// serve on every system.

#include "support/Wait.h"

#include <atomic>
#include <functional>
#include <thread>

#ifdef __linux__
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kqtest {

#ifdef __linux__
// Whether the thread tid of this process sleeps in the kernel (state S).
inline bool IsThreadSleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "tid (name) state ...": the name may hold spaces and parentheses.
    std::string::size_type close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}
#endif

class BlockingCall
{
public:
    explicit BlockingCall(std::function<void()> call)
        : m_thread([this, call] {
#ifdef __linux__
              m_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
#endif
              call();
              m_done.store(true);
          })
    {
    }
    ~BlockingCall()
    {
        Join();
    }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

#ifdef __linux__
    // True once the thread sleeps inside the call; false when the call
    // returned first (or the cap passed).
    bool WaitUntilBlocked()
    {
        WaitUntil([this] { return m_done.load() || IsSleeping(); });
        return !m_done.load() && IsSleeping();
    }
    // Whether the thread sleeps at this moment (inside the call, or in
    // whatever the call waits for before its blocking part).
    bool IsSleeping() const
    {
        return m_tid.load() != 0 && IsThreadSleeping(m_tid.load());
    }
#endif
    bool IsDone() const
    {
        return m_done.load();
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
#ifdef __linux__
    std::atomic<pid_t> m_tid{0};
#endif
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace kqtest

#endif
