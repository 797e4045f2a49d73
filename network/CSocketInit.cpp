#include "network/CSocketInit.h"

#include "platform/FatalError.h"

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#define KQ_SOURCE_FILE "..\\..\\source\\network\\SocketInit"

CSocketInit::CSocketInit()
{
    // A reactor reads a descriptor id of 0 as "nothing to poll". When the
    // process runs with standard input (or output, or error) closed, the
    // next socket would get that number and never be served: keep the three
    // standard descriptors taken, by /dev/null where they are closed.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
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
