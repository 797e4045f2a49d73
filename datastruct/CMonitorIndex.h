#ifndef KQ_DATASTRUCT_CMONITORINDEX_H
#define KQ_DATASTRUCT_CMONITORINDEX_H

#include "platform/CMutex.h"

#include <vector>

// The base of a monitor index: a virtual destructor, nothing else.
// Thread: holds no state; as the deriving class says.
class IMonitorIndex
{
public:
    virtual ~IMonitorIndex() {}
};

// An entry of the monitor registry. Removing itself from the registry's
// list is the only thing a monitor index does with the list.
// Thread: Report as the implementation says; leaves the registry under its lock on any thread.
class CMonitorIndex : public IMonitorIndex
{
public:
    virtual void Report(void* target) = 0;
    ~CMonitorIndex() override;
};

// The process-wide registry list with its own lock.
struct TMonitorIndexList
{
    CMutex mutex;
    std::vector<CMonitorIndex*> entries;
};

extern TMonitorIndexList g_MonitorIndexes;

#endif
