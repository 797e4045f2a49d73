// Size and load time of the two libraries with the field catalogue.
//
// Loads and unloads each library many times (dlopen with RTLD_NOW, dlclose)
// and compares the time with the same for a small system library measured in
// the same run (a library that stays loaded once loaded is loaded once: the
// later rounds time finding it). Also times building the map of package
// definitions alone, and, in a child process, the heap in use after 1 and
// after 500 load/unload cycles of both libraries.
//
// Usage: bench_catalogue_load_bench [trader-library md-library]
// (default: the libraries in the build directory above this program).

#include "bench/BenchArgs.h"
#include "bench/BenchPaths.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "fieldcatalogue/TPackageDefine.h"
#include "wevoprotocol/CWEVOPackageDefineMap.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

struct LoadTimes
{
    bool ok = false;
    double meanUs = 0;
    double minUs = 0;
};

LoadTimes TimeLoad(const std::string& path, int rounds)
{
    LoadTimes result;
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        fprintf(stderr, "%s is already loaded; not timed\n", path.c_str());
        return result;
    }
    std::vector<double> times;
    for (int i = 0; i < rounds + 1; i++) {
        Clock::time_point start = Clock::now();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            fprintf(stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
            return result;
        }
        dlclose(handle);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (i > 0) // the first round warms the page cache
            times.push_back(us);
        void* still = i == 0 ? dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
        if (still != nullptr) {
            dlclose(still);
            printf("%s stays loaded once loaded: the rounds time finding it\n", path.c_str());
        }
    }
    double sum = 0;
    for (double t : times)
        sum += t;
    result.ok = true;
    result.meanUs = sum / static_cast<double>(times.size());
    result.minUs = *std::min_element(times.begin(), times.end());
    return result;
}

// The heap in use (bytes handed out by malloc, mapped blocks included).
size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// In a child process, so that this one has loaded nothing yet: the heap in
// use after one load/unload cycle of every library and after `cycles`, in
// bytes. False when a library does not load.
bool HeapAfterCycles(const std::vector<std::string>& libraries, int cycles, size_t* afterOne, size_t* afterAll)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        size_t heap[2] = {0, 0};
        for (int i = 0; i < cycles; i++) {
            for (const std::string& path : libraries) {
                void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (handle == nullptr)
                    _exit(1);
                dlclose(handle);
            }
            if (i == 0)
                heap[0] = HeapInUse();
        }
        heap[1] = HeapInUse();
        _exit(write(out[1], heap, sizeof(heap)) == static_cast<ssize_t>(sizeof(heap)) ? 0 : 1);
    }
    close(out[1]);
    size_t heap[2] = {0, 0};
    const bool read = pid > 0 && ::read(out[0], heap, sizeof(heap)) == static_cast<ssize_t>(sizeof(heap));
    close(out[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    *afterOne = heap[0];
    *afterAll = heap[1];
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_catalogue_load_bench [TRADER-LIBRARY MD-LIBRARY]\n"
                     "Size and load time of both libraries: each loaded and unloaded 200 times (dlopen with\n"
                     "RTLD_NOW, dlclose) against the same for libz.so.1 in the same run, the time to build\n"
                     "the map of package definitions alone, and the heap in use after 1 and after 500\n"
                     "load/unload cycles of both libraries. Default: the libraries of this build.\n",
                     0);
    if (argc != 1 && argc != 3) {
        fprintf(stderr, "give both libraries or none (--help)\n");
        return 2;
    }
    BenchSay("loading and unloading libz.so.1 and both libraries 200 times each");
    std::string dir = BenchBuildDir();
    std::vector<std::string> libraries = {dir + "/libkaviquarntraderapi_se.so", dir + "/libkaviquarnmduserapi_se.so"};
    if (argc == 3)
        libraries = {argv[1], argv[2]};
    const int rounds = 200;

    const int cycles = 500;
    size_t afterOne = 0, afterAll = 0;
    if (!HeapAfterCycles(libraries, cycles, &afterOne, &afterAll)) {
        fprintf(stderr, "the load/unload cycles failed\n");
        return 1;
    }
    printf("heap in use after 1 load/unload cycle of both libraries %8.1f KB, after %d %8.1f KB (%+.1f KB a cycle)\n",
           static_cast<double>(afterOne) / 1024, cycles, static_cast<double>(afterAll) / 1024,
           (static_cast<double>(afterAll) - static_cast<double>(afterOne)) / 1024 / (cycles - 1));

    const char* baselineName = "libz.so.1";
    LoadTimes baseline = TimeLoad(baselineName, rounds);
    printf("baseline %-28s load+unload mean %8.1f us  min %8.1f us\n", baselineName, baseline.meanUs, baseline.minUs);

    for (const std::string& path : libraries) {
        LoadTimes t = TimeLoad(path, rounds);
        if (!t.ok)
            return 1;
        std::string name = path.substr(path.rfind('/') + 1);
        printf("%-37s size %8ld bytes  load+unload mean %8.1f us  min %8.1f us", name.c_str(), FileSize(path), t.meanUs,
               t.minUs);
        if (baseline.ok)
            printf("  (%.1fx baseline)", t.meanUs / baseline.meanUs);
        printf("\n");
    }

    // The map alone: built from the 948 records and torn down.
    const int mapRounds = 2000;
    Clock::time_point start = Clock::now();
    int count = 0;
    for (int i = 0; i < mapRounds; i++) {
        CWEVOPackageDefineMap map(PackageDefineTable, kPackageDefineCount);
        count += map.GetCount();
    }
    double mapUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / mapRounds;
    printf("package-definition map (%d records): build+teardown %.1f us\n", count / mapRounds, mapUs);
    printf("descriptors: %d x %zu bytes = %zu bytes\n", kFieldDescribeCount, sizeof(CFieldDescribe),
           static_cast<size_t>(kFieldDescribeCount) * sizeof(CFieldDescribe));
    return 0;
}
