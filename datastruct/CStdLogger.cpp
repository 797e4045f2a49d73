/*
 * Ignores the level; printing and flushing both happen under the lock, so outputs never
 * interleave.
 */
#include "datastruct/CStdLogger.h"

#include <cstdio>

void CStdLogger::Output(int level, const char* format, ...)
{
    (void)level;
    m_mutex.Lock();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
    m_mutex.Unlock();
}
