/*
 * Keeps, per thread, the descriptor of the abandon signal and lets step waits add it to their
 * sockets; the constructor and destructor stack watches by saving and restoring the previous
 * value.
 */
#include "network/CConnectAbandonWatch.h"

namespace {
thread_local int t_nAbandonSignal = -1;
} // namespace

CConnectAbandonWatch::CConnectAbandonWatch(int signalId) : m_nPrevious(t_nAbandonSignal)
{
    t_nAbandonSignal = signalId;
}

CConnectAbandonWatch::~CConnectAbandonWatch()
{
    t_nAbandonSignal = m_nPrevious;
}

int CConnectAbandonWatch::Current()
{
    return t_nAbandonSignal;
}

int CConnectAbandonWatch::Wait(TSocketWait* sockets, size_t count, int timeoutMs, bool* abandoned)
{
    *abandoned = false;
    const int signal = t_nAbandonSignal;
    // With no signal, or more sockets than the local array holds, this is a plain SocketWait that
    // the signal cannot end.
    if (signal == -1 || count > kMaxStepSockets)
        return SocketWait(sockets, count, timeoutMs);
    TSocketWait all[kMaxStepSockets + 1];
    for (size_t i = 0; i < count; i++)
        all[i] = sockets[i];
    all[count] = TSocketWait{signal, kSocketReadable, 0};
    int ready = SocketWait(all, count + 1, timeoutMs);
    // The signal wins over sockets that became ready in the same wait: the caller sees -1 and no
    // events.
    if (ready > 0 && all[count].revents != 0) {
        *abandoned = true;
        for (size_t i = 0; i < count; i++)
            sockets[i].revents = 0;
        return -1;
    }
    for (size_t i = 0; i < count; i++)
        sockets[i].revents = all[i].revents;
    return ready;
}
