#ifndef KQ_PLATFORM_CCOUNTINGSEMAPHORE_H
#define KQ_PLATFORM_CCOUNTINGSEMAPHORE_H

#ifndef _WIN32
#include <semaphore.h>
#endif

// A counting semaphore with an upper bound on its count.
// Thread: any thread; Wait and Post synchronise through the semaphore itself.
class CCountingSemaphore
{
public:
    CCountingSemaphore(int initialCount, int maxCount);
    ~CCountingSemaphore();
    CCountingSemaphore(const CCountingSemaphore&) = delete;
    CCountingSemaphore& operator=(const CCountingSemaphore&) = delete;

    bool IsValid() const { return m_valid; }
    // Waits without time limit; true on success.
    bool Wait();
    // Releases one count; false when the count is already at its bound.
    bool Post();

private:
#ifdef _WIN32
    void* m_hSemaphore; // a Windows semaphore, which keeps the bound itself
#else
    sem_t m_sem;
#endif
    int m_maxCount;
    bool m_valid;
};

#endif
