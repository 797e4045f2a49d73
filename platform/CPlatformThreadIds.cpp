// The thread identifiers of CPlatformThread: the same on every system.
#include "platform/CPlatformThread.h"

#include <atomic>

namespace {
std::atomic<uint64_t> s_nextId(1);
thread_local uint64_t t_id = 0;
} // namespace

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
