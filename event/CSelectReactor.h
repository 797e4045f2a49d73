#ifndef KQ_EVENT_CSELECTREACTOR_H
#define KQ_EVENT_CSELECTREACTOR_H

#include "event/CReactor.h"
#include "platform/CWakeUpSignal.h"
#include "platform/SocketApi.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Most read (and most write) descriptors polled in one step.
const int kMaxPolledIds = 64;
// Longest wait of one polling step, in milliseconds.
const int kDefaultPollTimeoutMs = 1;

// Set of descriptors collected for one polling step (at most 64).
// Thread: the reactor's thread, in the polling step that fills it.
struct TIdSet
{
    int nCount;
    int ids[kMaxPolledIds];
    bool Has(int id) const;
    // True when id is in the set afterwards; false when the set is full.
    bool Add(int id);
};

// The reactor thread: polls its handlers' descriptors for up to 1 ms per
// step. A wake-up descriptor in the set (an eventfd on Linux, a loopback
// socket on Windows) ends the wait when work is posted.
// Thread: the polling step on the reactor's own thread; WakeUp on any thread.
class CSelectReactor : public CReactor
{
public:
    explicit CSelectReactor(CMonotonicClock* clock = nullptr);
    ~CSelectReactor() override;

    void HandleOtherTask() override;
    // Callable from any thread: ends the current (or next) wait at once.
    void WakeUp() override;

    void PrepareIds(TIdSet* readSet, TIdSet* writeSet, int* maxId);
    // Serves the handlers whose ids are in the ready sets (or negative).
    void DispatchIOs(const TIdSet* readReady, const TIdSet* writeReady);

    // Longest wait of a polling step (default 1 ms); set before the thread
    // starts or on the reactor's own thread.
    void SetPollTimeout(int ms) { m_nPollTimeoutMs = ms; }
    // Number of steps whose wait the wake-up descriptor ended.
    uint64_t GetWakeUpCount() const { return m_nWakeUps.load(); }

private:
    void DrainWakeUp();

    CWakeUpSignal m_wakeUp;
    std::vector<TSocketWait> m_pollFds;
    int m_nPollTimeoutMs;
    // Set while a wake-up is signalled and not yet drained, so a burst of
    // posts writes the descriptor once.
    std::atomic<bool> m_bWakePending;
    std::atomic<uint64_t> m_nWakeUps;
    // Some handler gave a negative id in the last PrepareIds.
    bool m_bHasNegativeId;
};

#endif
