#ifndef KQ_EVENT_CSELECTREACTOR_H
#define KQ_EVENT_CSELECTREACTOR_H

#include "event/CReactor.h"

#include <poll.h>
#include <vector>

// Most read (and most write) descriptors polled in one step.
const int kMaxPolledIds = 64;

// Set of descriptors collected for one polling step (at most 64).
struct TIdSet
{
    int nCount;
    int ids[kMaxPolledIds];
    bool Has(int id) const;
    bool Add(int id);
};

// The reactor thread: polls its handlers' descriptors for up to 1 ms per
// step. An eventfd in the poll set ends the wait when work is posted.
class CSelectReactor : public CReactor
{
public:
    explicit CSelectReactor(CMonotonicClock* clock = nullptr);
    ~CSelectReactor() override;

    void HandleOtherTask() override;
    void WakeUp() override;

    void PrepareIds(TIdSet* readSet, TIdSet* writeSet, int* maxId);
    // Serves the handlers whose ids are in the ready sets (or negative).
    void DispatchIOs(const TIdSet* readReady, const TIdSet* writeReady);

private:
    int m_nWakeFd;
    std::vector<struct pollfd> m_pollFds;
};

#endif
