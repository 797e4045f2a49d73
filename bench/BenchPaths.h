#ifndef KQ_BENCH_BENCHPATHS_H
#define KQ_BENCH_BENCHPATHS_H

// Where the benchmark programs find what the build made.

#include <string>
#include <unistd.h>

// The folder of the running program (bench/ of the build directory).
inline std::string BenchProgramDir()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return ".";
    exe[n] = '\0';
    std::string dir(exe);
    return dir.substr(0, dir.rfind('/'));
}

// The build directory above it, where the libraries are.
inline std::string BenchBuildDir()
{
    std::string dir = BenchProgramDir();
    return dir.substr(0, dir.rfind('/'));
}

#endif
