#include "platform/CPlatformThread.h"

#include <pthread.h>

#include <ctime>
#include <cerrno>

static_assert(sizeof(pthread_t) <= sizeof(CPlatformThread::THandle), "a pthread_t fits a thread handle");

size_t CPlatformThread::StackSize()
{
    // The process's default for new threads, as the application may have
    // set it (pthread_setattr_default_np) or the system derived it from the
    // stack limit: kept when it is larger than the floor.
    size_t size = 0;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0) {
        if (pthread_attr_getstacksize(&defaults, &size) != 0)
            size = 0;
        pthread_attr_destroy(&defaults);
    }
    return size > kMinStackSize ? size : kMinStackSize;
}

uintptr_t CPlatformThread::StackLow()
{
    // Found once per thread: for the process's first thread the system
    // reads its memory map, which is not worth doing at every call.
    struct TLow
    {
        bool known;
        uintptr_t low;
    };
    static thread_local TLow s_low = {false, 0};
    if (!s_low.known) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0)
                s_low.low = reinterpret_cast<uintptr_t>(address);
            pthread_attr_destroy(&attr);
        }
        s_low.known = true;
    }
    return s_low.low;
}

bool CPlatformThread::Start(StartRoutine routine, void* arg, THandle* handle)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    const bool sized = pthread_attr_setstacksize(&attr, StackSize()) == 0;
    pthread_t thread;
    const int started = sized ? pthread_create(&thread, &attr, routine, arg) : -1;
    pthread_attr_destroy(&attr);
    if (started != 0)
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
