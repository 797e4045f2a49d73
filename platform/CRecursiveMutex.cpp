/*
 * Wraps a pthread mutex made recursive through an attribute object, which is destroyed once init
 * has used it; each call forwards, and TryLock reports success only on a zero return.
 */
#include "platform/CRecursiveMutex.h"

CRecursiveMutex::CRecursiveMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CRecursiveMutex::~CRecursiveMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void CRecursiveMutex::Lock()
{
    pthread_mutex_lock(&m_mutex);
}

void CRecursiveMutex::Unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

bool CRecursiveMutex::TryLock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}
