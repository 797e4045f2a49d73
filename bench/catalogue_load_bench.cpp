// Size and load time of the two libraries with the field catalogue.
//
// Loads and unloads each library many times (dlopen with RTLD_NOW, dlclose)
// and compares the time with the same for a small system library measured in
// the same run. Also times building the map of package definitions alone.
//
// Usage: bench_catalogue_load_bench [trader-library md-library]
// (default: the libraries in the build directory above this program).

#include "bench/BenchArgs.h"
#include "bench/BenchPaths.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "fieldcatalogue/TPackageDefine.h"
#include "wevoprotocol/CWEVOPackageDefineMap.h"

#include <dlfcn.h>
#include <sys/stat.h>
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
    }
    double sum = 0;
    for (double t : times)
        sum += t;
    result.ok = true;
    result.meanUs = sum / static_cast<double>(times.size());
    result.minUs = *std::min_element(times.begin(), times.end());
    return result;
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
                     "RTLD_NOW, dlclose) against the same for libz.so.1 in the same run, and the time to build\n"
                     "the map of package definitions alone. Default: the libraries of this build.\n",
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
