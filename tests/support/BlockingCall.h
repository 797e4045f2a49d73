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
// when the call returned instead of blocking.
// Windows has no such state to read (Wine reports every thread as
// running): CanSeeSleep() is false there, and tests that need it skip.

#include "support/Wait.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fstream>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kqtest {

#ifndef _WIN32
typedef pid_t TSystemThreadId;

inline TSystemThreadId CurrentSystemThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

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
#else
typedef unsigned long TSystemThreadId;

inline TSystemThreadId CurrentSystemThreadId()
{
    return 1; // not 0: the thread has started
}

inline bool IsThreadSleeping(TSystemThreadId)
{
    return false;
}
#endif

class BlockingCall
{
public:
    explicit BlockingCall(std::function<void()> call)
        : m_thread([this, call] {
              m_tid.store(CurrentSystemThreadId());
              call();
              m_done.store(true);
          })
    {
    }
    ~BlockingCall() { Join(); }
    // Whether this system lets a test see that a thread sleeps.
    static bool CanSeeSleep()
    {
#ifndef _WIN32
        return true;
#else
        return false;
#endif
    }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // True once the thread sleeps inside the call; false when the call
    // returned first (or the cap passed).
    bool WaitUntilBlocked()
    {
        WaitUntil([this] { return m_done.load() || IsSleeping(); });
        return !m_done.load() && IsSleeping();
    }
    bool IsDone() const { return m_done.load(); }
    // Whether the thread sleeps at this moment (inside the call, or in
    // whatever the call waits for before its blocking part).
    bool IsSleeping() const { return m_tid.load() != 0 && IsThreadSleeping(m_tid.load()); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<TSystemThreadId> m_tid{0};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace kqtest

#endif
