/*
 * Puts a maxCount bound on a POSIX unnamed semaphore; a count outside 0..maxCount leaves it
 * invalid, and every call then fails.
 */
#include "platform/CCountingSemaphore.h"

#include <cerrno>

CCountingSemaphore::CCountingSemaphore(int initialCount, int maxCount) : m_maxCount(maxCount), m_valid(false)
{
    if (initialCount < 0 || initialCount > maxCount)
        return;
    m_valid = sem_init(&m_sem, 0, static_cast<unsigned>(initialCount)) == 0;
}

CCountingSemaphore::~CCountingSemaphore()
{
    if (m_valid)
        sem_destroy(&m_sem);
}

bool CCountingSemaphore::Wait()
{
    if (!m_valid)
        return false;
    for (;;) {
        // A wait that a signal interrupts (EINTR) is resumed; any other error returns false.
        if (sem_wait(&m_sem) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool CCountingSemaphore::Post()
{
    if (!m_valid)
        return false;
    int value = 0;
    // A post at the bound is refused: with maxCount 1 and the count at 1, Post returns false.
    if (sem_getvalue(&m_sem, &value) == 0 && value >= m_maxCount)
        return false;
    return sem_post(&m_sem) == 0;
}
