#include "network/CSocketInit.h"

#include "datastruct/FatalError.h"

#include <sys/resource.h>

#define KQ_SOURCE_FILE "..\\..\\source\\network\\SocketInit"

CSocketInit::CSocketInit()
{
    // Raise the soft open-file limit to 2048 when it is lower; never lower
    // it, and never ask for more than the hard limit allows.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    rlim_t wanted = static_cast<rlim_t>(kSocketInitMaxFiles);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        wanted = limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            REPORT_RUNTIME_ERROR("Set new max stdio handle error");
    }
}
