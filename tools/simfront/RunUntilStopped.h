#ifndef KQ_SIMFRONT_RUNUNTILSTOPPED_H
#define KQ_SIMFRONT_RUNUNTILSTOPPED_H

// The main loop of a front's program: runs a step every intervalMs
// milliseconds until SIGINT or SIGTERM arrives.

#include <csignal>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace simfront {
inline volatile sig_atomic_t& StopRequested()
{
    static volatile sig_atomic_t stop = 0;
    return stop;
}

inline void RunUntilStopped(int intervalMs, const std::function<void()>& step)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = [](int) { StopRequested() = 1; };
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (!StopRequested()) {
        usleep(static_cast<useconds_t>(intervalMs) * 1000);
        if (step && !StopRequested())
            step();
    }
}
} // namespace simfront

#endif
