#ifndef KQ_EVENT_CSEMAPHORE_H
#define KQ_EVENT_CSEMAPHORE_H

#include "platform/CCountingSemaphore.h"

// Counting semaphore with a maximum count of 1000.
// Thread: any thread.
class CSemaphore
{
public:
    explicit CSemaphore(int initialCount);
    ~CSemaphore() {}
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;
    bool Wait() { return m_sem.Wait(); }
    bool Post() { return m_sem.Post(); }
    bool IsValid() const { return m_sem.IsValid(); }

private:
    CCountingSemaphore m_sem;
};

#endif
