// The benchmarks' front in a child process: the pipes it talks to the child
// through are closed on exec, so that no program the benchmark starts later
// holds one of their ends.

#include "bench/CFrontProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

// The process's open descriptors that are pipes.
std::set<int> OpenPipes()
{
    std::set<int> pipes;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return pipes;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == own)
            continue;
        char target[64] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).compare(0, 5, "pipe:") == 0)
            pipes.insert(fd);
    }
    closedir(dir);
    return pipes;
}

TEST(FrontProcess, ItsPipesAreClosedOnExec)
{
    const std::set<int> before = OpenPipes();
    TSimFrontOptions options;
    options.users["bench"] = "bench-password";
    CFrontProcess front(options);
    ASSERT_NE(front.Port(), 0);
    int checked = 0;
    for (int fd : OpenPipes()) {
        if (before.count(fd) != 0)
            continue;
        ++checked;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    // The stop pipe's write end stays open in the parent while the child serves.
    EXPECT_GE(checked, 1);
}

} // namespace
