#include "platform/CRecursiveMutex.h"

#include "platform/CVectorRegisterWipe.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the lock word is a plain int for the kernel");

namespace {

int* KernelWord(std::atomic<int>* word)
{
    return reinterpret_cast<int*>(word);
}

} // namespace

CRecursiveMutex::CRecursiveMutex() {}

CRecursiveMutex::~CRecursiveMutex() {}

// The futex calls go through the C library's syscall(), whose first call in
// a program bound lazily goes through the dynamic linker's resolver: it saves
// the vector registers on this thread's stack, where pieces of a password
// the thread copied just before would stay (a login's package copied into
// the send cache, then the send lock handed to the reactor waiting for it).
// The two libraries bind at load; a program that links this code itself
// (the test programs) may not. The registers are wiped before either call
// (the caller keeps nothing in them across a call); a contended lock waits
// or wakes in the kernel anyway, next to which the wipe does not show.
//
// Every thread that had to wait leaves the word marked as waited for, so
// that a release never forgets a sleeper: a sleeper woken takes the word
// only by marking it again.
void CRecursiveMutex::LockContended(int seen)
{
    CVectorRegisterWipe::Now();
    if (seen != kWaitedFor)
        seen = m_state.exchange(kWaitedFor, std::memory_order_acquire);
    while (seen != kFree) {
        syscall(SYS_futex, KernelWord(&m_state), FUTEX_WAIT_PRIVATE, kWaitedFor, nullptr, nullptr, 0);
        seen = m_state.exchange(kWaitedFor, std::memory_order_acquire);
    }
}

void CRecursiveMutex::UnlockContended()
{
    CVectorRegisterWipe::Now();
    syscall(SYS_futex, KernelWord(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
