#ifndef KQ_PLATFORM_CTESTHOOK_H
#define KQ_PLATFORM_CTESTHOOK_H

#include <functional>
#include <utility>

// A step of the product code where a test runs code of its own: it holds
// the thread there to pin an interleaving, or makes the next call fail.
// Empty unless a test sets it; running an empty one costs a test of a
// pointer. The class that has the step names it Before<Step> and lets a
// test set it (SetBefore<Step>).
// Thread: set before any thread can reach the step (or while none can), then run on any thread.
class CTestHook
{
public:
    void Set(std::function<void()> step) { m_step = std::move(step); }
    void Run() const
    {
        if (m_step)
            m_step();
    }

private:
    std::function<void()> m_step;
};

#endif
