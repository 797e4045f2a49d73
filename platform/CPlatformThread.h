#ifndef KQ_PLATFORM_CPLATFORMTHREAD_H
#define KQ_PLATFORM_CPLATFORMTHREAD_H

#include <pthread.h>
#include <cstdint>

// Thin layer over POSIX threads: start, join, detach, identify.
class CPlatformThread
{
public:
    typedef void* (*StartRoutine)(void* arg);

    // Starts a joinable thread; false when the system refuses it.
    static bool Start(StartRoutine routine, void* arg, pthread_t* handle);
    static bool Join(pthread_t handle);
    static void Detach(pthread_t handle);
    // A process-unique, never-zero identifier of the calling thread.
    static uint64_t CurrentId();
    static void SleepMs(int ms);
};

#endif
