/*
 * Builds the platform semaphore with the given start count.
 */
#include "event/CSemaphore.h"

CSemaphore::CSemaphore(int initialCount) : m_sem(initialCount, 1000)
{
}
