#ifndef KQ_EVENT_CREACTOR_H
#define KQ_EVENT_CREACTOR_H

#include "event/CEventDispatcher.h"

#include <vector>

// A dispatcher that also keeps the handlers registered for input/output.
// Thread: as its dispatcher; handler registrations on the loop's thread (any thread before it starts or after it ends).
class CReactor : public CEventDispatcher
{
public:
    explicit CReactor(CMonotonicClock* clock = nullptr);
    ~CReactor() override;

    // Appends the handler (no check for null or repeats).
    virtual void RegisterIO(CEventHandler* handler);
    // Nulls every entry of the handler; erased at the next polling step.
    virtual void RemoveIO(CEventHandler* handler);
    virtual void SetFlag(bool flag) { m_bFlag = flag; }
    virtual bool GetFlag() { return m_bFlag; }
    virtual bool HasWork();

protected:
    std::vector<CEventHandler*> m_ioList;
    bool m_bRemovePending;
    bool m_bFlag;
};

#endif
