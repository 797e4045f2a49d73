#include "network/CSocketInit.h"

#include "platform/FatalError.h"
#include "platform/SocketApi.h"

#define KQ_SOURCE_FILE "..\\..\\source\\network\\SocketInit"

CSocketInit::CSocketInit()
{
    // Linux: descriptors 0 to 2 kept taken and the open-file limit raised;
    // Windows: Winsock started.
    const char* failure = SocketSystemStart(kSocketInitMaxFiles);
    if (failure != nullptr)
        ReportRuntimeErrorAt(failure, 38, KQ_SOURCE_FILE);
}

CSocketInit::~CSocketInit()
{
    SocketSystemStop();
}
