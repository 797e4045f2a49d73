#include "platform/CPlatformThread.h"

#include <atomic>
#include <ctime>
#include <cerrno>

bool CPlatformThread::Start(StartRoutine routine, void* arg, pthread_t* handle)
{
    return pthread_create(handle, nullptr, routine, arg) == 0;
}

bool CPlatformThread::Join(pthread_t handle)
{
    return pthread_join(handle, nullptr) == 0;
}

void CPlatformThread::Detach(pthread_t handle)
{
    pthread_detach(handle);
}

namespace {
std::atomic<uint64_t> s_nextId(1);
thread_local uint64_t t_id = 0;
}

uint64_t CPlatformThread::CurrentId()
{
    if (t_id == 0)
        t_id = s_nextId.fetch_add(1);
    return t_id;
}

uint64_t CPlatformThread::NewId()
{
    return s_nextId.fetch_add(1);
}

void CPlatformThread::AdoptId(uint64_t id)
{
    t_id = id;
}

void CPlatformThread::SleepMs(int ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
