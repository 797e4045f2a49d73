#include "event/CSelectReactor.h"

#include "event/CEventHandler.h"
#include "platform/CPlatformThread.h"

#include <algorithm>

bool TIdSet::Has(int id) const
{
    for (int i = 0; i < nCount; i++) {
        if (ids[i] == id)
            return true;
    }
    return false;
}

bool TIdSet::Add(int id)
{
    if (Has(id))
        return true;
    if (nCount >= kMaxPolledIds)
        return false;
    ids[nCount++] = id;
    return true;
}

CSelectReactor::CSelectReactor(CMonotonicClock* clock)
    : CReactor(clock), m_nPollTimeoutMs(kDefaultPollTimeoutMs), m_bWakePending(false), m_nWakeUps(0),
      m_bHasNegativeId(false)
{
    m_pollFds.reserve(1 + 2 * kMaxPolledIds);
}

CSelectReactor::~CSelectReactor()
{
}

void CSelectReactor::WakeUp()
{
    if (m_wakeUp.ReadId() < 0)
        return;
    if (m_bWakePending.exchange(true))
        return;
    m_wakeUp.Signal();
}

void CSelectReactor::DrainWakeUp()
{
    m_wakeUp.Drain();
    // Cleared only after the read: a post that saw the flag still set was
    // queued before this point and is delivered in this turn.
    m_bWakePending.store(false);
    m_nWakeUps.fetch_add(1);
}

void CSelectReactor::PrepareIds(TIdSet* readSet, TIdSet* writeSet, int* maxId)
{
    readSet->nCount = 0;
    writeSet->nCount = 0;
    m_bHasNegativeId = false;
    if (m_bRemovePending) {
        m_ioList.erase(std::remove(m_ioList.begin(), m_ioList.end(), nullptr), m_ioList.end());
        m_bRemovePending = false;
    }
    for (size_t i = 0; i < m_ioList.size(); i++) {
        CEventHandler* handler = m_ioList[i];
        if (handler == nullptr)
            continue;
        int readId = 0;
        int writeId = 0;
        handler->GetIds(&readId, &writeId);
        // An id that does not fit into a full set still counts for max id.
        if (readId > 0) {
            readSet->Add(readId);
            *maxId = std::max(*maxId, readId);
        } else if (readId < 0) {
            m_bHasNegativeId = true;
        }
        if (writeId > 0) {
            writeSet->Add(writeId);
            *maxId = std::max(*maxId, writeId);
        } else if (writeId < 0) {
            m_bHasNegativeId = true;
        }
    }
}

void CSelectReactor::DispatchIOs(const TIdSet* readReady, const TIdSet* writeReady)
{
    // By index: handlers appended while the pass runs are served too.
    for (size_t i = 0; i < m_ioList.size(); i++) {
        CEventHandler* handler = m_ioList[i];
        if (handler == nullptr)
            continue;
        int readId = 0;
        int writeId = 0;
        handler->GetIds(&readId, &writeId);
        if (readId < 0 || (readId > 0 && readReady->Has(readId)))
            handler->HandleInput();
        // A handler that removed (or deleted) itself gets no output call.
        if (m_ioList[i] == nullptr)
            continue;
        if (writeId < 0 || (writeId > 0 && writeReady->Has(writeId)))
            handler->HandleOutput();
    }
}

void CSelectReactor::HandleOtherTask()
{
    TIdSet readSet;
    TIdSet writeSet;
    int maxId = 0;
    PrepareIds(&readSet, &writeSet, &maxId);

    m_pollFds.clear();
    if (m_wakeUp.ReadId() >= 0)
        m_pollFds.push_back(TSocketWait{m_wakeUp.ReadId(), kSocketReadable, 0});
    size_t firstHandlerFd = m_pollFds.size();
    if (maxId > 0) {
        for (int i = 0; i < readSet.nCount; i++)
            m_pollFds.push_back(TSocketWait{readSet.ids[i], kSocketReadable, 0});
        for (int i = 0; i < writeSet.nCount; i++) {
            int id = writeSet.ids[i];
            bool merged = false;
            for (size_t k = firstHandlerFd; k < m_pollFds.size(); k++) {
                if (m_pollFds[k].socket == id) {
                    m_pollFds[k].events |= kSocketWritable;
                    merged = true;
                    break;
                }
            }
            if (!merged)
                m_pollFds.push_back(TSocketWait{id, kSocketWritable, 0});
        }
    }

    // With no descriptor of a handler to wait for, the step waits on the
    // wake-up descriptor alone: an idle turn lasts the poll time-out. A
    // handler served every step (input held in its transport) is not kept
    // waiting: the poll only looks.
    const int timeoutMs = m_bHasNegativeId ? 0 : m_nPollTimeoutMs;
    int ready = 0;
    if (m_pollFds.empty()) {
        if (timeoutMs > 0)
            CPlatformThread::SleepMs(timeoutMs);
    } else {
        ready = SocketWait(m_pollFds.data(), m_pollFds.size(), timeoutMs);
    }
    ReadClock();

    TIdSet readReady;
    TIdSet writeReady;
    readReady.nCount = 0;
    writeReady.nCount = 0;
    if (ready > 0) {
        if (firstHandlerFd > 0 && (m_pollFds[0].revents & kSocketReadable) != 0)
            DrainWakeUp();
        for (size_t k = firstHandlerFd; k < m_pollFds.size(); k++) {
            const TSocketWait& entry = m_pollFds[k];
            if ((entry.events & kSocketReadable) != 0 && (entry.revents & (kSocketReadable | kSocketFailed)) != 0)
                readReady.Add(entry.socket);
            if ((entry.events & kSocketWritable) != 0 && (entry.revents & (kSocketWritable | kSocketFailed)) != 0)
                writeReady.Add(entry.socket);
        }
    }
    if (readReady.nCount > 0 || writeReady.nCount > 0 || m_bHasNegativeId)
        DispatchIOs(&readReady, &writeReady);
}
