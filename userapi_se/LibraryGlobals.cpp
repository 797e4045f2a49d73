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
// The terminal factory and the chain head are constant-initialised, so they
// exist before any initialiser of this unit runs; the terminal factory's
// place here, after the socket initialiser, only fixes its teardown. Each
// transport factory registers itself in front of the chain when it is
// constructed: TCP, TLS, SOCKS, peer-to-peer UDP in the trader library; TCP,
// peer-to-peer UDP, SOCKS in the market-data library. Until a transport
// exists its schemes reach the terminal factory.
#include "network/CNetworkFactory.h"
#include "network/CSocketInit.h"
#include "ptopudpnetwork/CPTOPUdpNetworkFactory.h"
#include "socksnetwork/CSocksNetworkFactory.h"
#ifdef KQ_TRADER_LIBRARY
#include "sslnetwork/CSslNetworkFactory.h"
#endif
#include "tcpnetwork/CTcpNetworkFactory.h"

CSocketInit g_SocketInit;
CNetworkFactory g_DefaultNetworkFactory;
CNetworkFactory* g_NetworkFactoryHead = nullptr;
CTcpNetworkFactory g_TcpNetworkFactory;
#ifdef KQ_TRADER_LIBRARY
CSslNetworkFactory g_SslNetworkFactory;
CSocksNetworkFactory g_SocksNetworkFactory;
CPTOPUdpNetworkFactory g_PTOPUdpNetworkFactory;
#else
CPTOPUdpNetworkFactory g_PTOPUdpNetworkFactory;
CSocksNetworkFactory g_SocksNetworkFactory;
#endif
// (end of network section)

// 6. The field descriptors and 7. the map of package definitions.
// (catalogue section)
// The 433 descriptors, constant data computed when the library is compiled
// (nothing runs for them at load), then g_PackageDefineMap built from
// PackageDefineTable (generated).
#include "fieldcatalogue/FieldDescribes.inc"
