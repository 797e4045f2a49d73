/*
 * A monitor index takes itself out of the shared registry when destroyed, under the registry's
 * lock, removing only the first matching entry.
 */
#include "datastruct/CMonitorIndex.h"

#include <cstddef>

CMonitorIndex::~CMonitorIndex()
{
    g_MonitorIndexes.mutex.Lock();
    std::vector<CMonitorIndex*>& entries = g_MonitorIndexes.entries;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i] == this) {
            entries.erase(entries.begin() + static_cast<long>(i));
            break;
        }
    }
    g_MonitorIndexes.mutex.Unlock();
}
