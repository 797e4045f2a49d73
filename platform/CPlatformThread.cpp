/*
 * POSIX thread calls: the pthread_t travels inside the integer THandle, thread ids come from one
 * counter cached per thread, and SleepMs resumes after signals.
 */
#include "platform/CPlatformThread.h"

#include <pthread.h>

#include <atomic>
#include <ctime>
#include <cerrno>

// The casts between pthread_t and THandle below rely on this.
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

namespace {
std::atomic<uint64_t> s_nextId(1);
thread_local uint64_t t_id = 0;
}

uint64_t CPlatformThread::CurrentId()
{
    // Zero marks a thread without an id, and the counter starts at 1.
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
    // Each retry after EINTR sleeps only what nanosleep left in ts; 1500 ms starts as 1 s plus
    // 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
