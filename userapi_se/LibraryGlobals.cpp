// The process-wide objects of one library. They are all defined in this one
// translation unit so that they are created in this order when the library
// loads and destroyed in the reverse order when it unloads.

#include "datastruct/CStdLogger.h"
#include "datastruct/CMonitorIndex.h"
#include "datastruct/CEventMonitor.h"
#include "datastruct/CMemory.h"

// 1. The logger.
CStdLogger g_Logger;

// 2. The monitor registry and the event monitor.
TMonitorIndexList g_MonitorIndexes;
CEventMonitor g_EventMonitor;

// 3. The memory pool.
CMemory g_Memory(10240);

// 4. The socket initialiser and 5. the network factories.
// (network section)

// 6. The field descriptors and 7. the map of package definitions.
// (catalogue section)
