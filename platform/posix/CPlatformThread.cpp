#include "platform/CPlatformThread.h"

#include <pthread.h>

#include <ctime>
#include <cerrno>

static_assert(sizeof(pthread_t) <= sizeof(CPlatformThread::THandle), "a pthread_t fits a thread handle");

bool CPlatformThread::Start(StartRoutine routine, void* arg, THandle* handle)
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, routine, arg) != 0)
        return false;
    *handle = static_cast<THandle>(thread);
    return true;
}

bool CPlatformThread::Join(THandle handle)
{
    return pthread_join(static_cast<pthread_t>(handle), nullptr) == 0;
}

void CPlatformThread::Detach(THandle handle)
{
    pthread_detach(static_cast<pthread_t>(handle));
}

void CPlatformThread::SleepMs(int ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
