// PLACEHOLDER for Windows builds until the Windows terminal information
// lands: the collection reports failure (-1, nothing written), which the
// trader facade already passes on to the application as a refused call.
// The real collection replaces this file in the Windows source list
// (cmake/Windows.cmake, KQ_WINDOWS_SYSTEMINFO_SOURCES).
#include "userapi_se/SystemInfo.h"

int CollectSystemInfo(char*, int32_t* pBlockLen)
{
    if (pBlockLen != nullptr)
        *pBlockLen = 0;
    return -1;
}

int BuildSystemInfoText(char*, int32_t* pTextLen)
{
    if (pTextLen != nullptr)
        *pTextLen = 0;
    return -1;
}
