#include "event/CThread.h"

#include "platform/CDesignError.h"
#include "platform/CRuntimeError.h"
#include "platform/FatalError.h"
#include "platform/CPlatformThread.h"

#include <cstdio>

CThread::CThread()
    : m_hThread(), m_bHasThread(false), m_bJoined(false), m_bJoining(false), m_nJoinCallers(0), m_nThreadId(0)
{
}

CThread::~CThread()
{
    std::unique_lock<std::mutex> lock(m_joinMutex);
    // Another thread still inside Join (woken by the join that let this
    // owner go on) must be out before the object goes.
    m_JoinChanged.wait(lock, [this] { return m_nJoinCallers == 0; });
    // A thread nobody joined keeps running on its own; it is never stopped.
    if (m_bHasThread && !m_bJoined)
        CPlatformThread::Detach(m_hThread);
}

bool CThread::Create()
{
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_bHasThread && !m_bJoined)
        return false;
    // The identifier is drawn here and adopted by the new thread before it
    // calls anything else, so both sides know it before Run starts.
    m_nThreadId.store(CPlatformThread::NewId());
    if (!CPlatformThread::Start(&CThread::ThreadStartRoutine, this, &m_hThread)) {
        m_nThreadId.store(0);
        return false;
    }
    m_bHasThread = true;
    m_bJoined = false;
    return true;
}

void CThread::Join()
{
    if (IsCurrentThread())
        return;
    std::unique_lock<std::mutex> lock(m_joinMutex);
    if (!m_bHasThread || m_bJoined)
        return;
    m_nJoinCallers++;
    if (m_bJoining) {
        // A system thread is joined once; the others wait for that join.
        m_JoinChanged.wait(lock, [this] { return !m_bJoining; });
    } else {
        m_bJoining = true;
        CPlatformThread::THandle handle = m_hThread;
        lock.unlock();
        CPlatformThread::Join(handle);
        lock.lock();
        m_bJoining = false;
        m_bJoined = true;
    }
    m_nJoinCallers--;
    m_JoinChanged.notify_all();
}

bool CThread::IsCurrentThread() const
{
    uint64_t id = m_nThreadId.load();
    return id != 0 && id == CPlatformThread::CurrentId();
}

void* CThread::ThreadStartRoutine(void* arg)
{
    CThread* thread = static_cast<CThread*>(arg);
    CPlatformThread::AdoptId(thread->m_nThreadId.load());
    try {
        if (thread->InitInstance())
            thread->Run();
    } catch (const CDesignError& error) {
        printf("design error:\n%s\nin file %s, line %d\n", error.GetErrMsg(), error.GetFile(), error.GetLine());
        EndProcessAfterFatal();
    } catch (const CRuntimeError& error) {
        printf("runtime error:\n%s\nin file %s, line %d\n", error.GetErrMsg(), error.GetFile(), error.GetLine());
        EndProcessAfterFatal();
    }
    // Before ExitInstance: once that has run, the owner may destroy the
    // object of a thread it never joins.
    thread->OnThreadEnd();
    thread->ExitInstance();
    return nullptr;
}
