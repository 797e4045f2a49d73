/*
 * Wraps one non-blocking eventfd as both the read and write end: each Signal adds one to its
 * counter, and one Drain read empties it, however many signals came.
 */
#include "platform/CWakeUpSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

CWakeUpSignal::CWakeUpSignal() : m_nReadId(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_nWriteId(m_nReadId)
{
}

CWakeUpSignal::~CWakeUpSignal()
{
    if (m_nReadId >= 0)
        close(m_nReadId);
}

void CWakeUpSignal::Signal()
{
    // Both ids are -1 when eventfd failed in the constructor, and nothing is signalled or drained.
    if (m_nWriteId < 0)
        return;
    uint64_t one = 1;
    ssize_t written;
    do {
        written = write(m_nWriteId, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
}

void CWakeUpSignal::Drain()
{
    if (m_nReadId < 0)
        return;
    uint64_t value;
    ssize_t got;
    do {
        got = read(m_nReadId, &value, sizeof(value));
    } while (got < 0 && errno == EINTR);
}
