// The first dlopen of each library in a fresh process: every sample is a
// child process (bench_first_load_child, which links only the C library)
// that has the C++ runtime loaded already, as an application has, and
// times loading the library with everything it pulls in. Baseline in the
// same run: OpenSSL's own libraries (libssl with libcrypto) loaded the same
// way. CPU time (user + system) and wall time, medians.
//
// Usage: bench_first_load_bench [samples [trader-library md-library]]

#include "bench/BenchArgs.h"
#include "bench/BenchPaths.h"
#include "bench/RawPingPong.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// One child: false when it failed.
bool Sample(const std::string& child, const std::string& library, double* cpuUs, double* wallUs)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(child.c_str(), child.c_str(), "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "--", library.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char text[128] = {0};
    size_t have = 0;
    ssize_t n;
    while (have < sizeof(text) - 1 && (n = read(out[0], text + have, sizeof(text) - 1 - have)) > 0)
        have += static_cast<size_t>(n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && sscanf(text, "%lf %lf", cpuUs, wallUs) == 2;
}

struct TLoad
{
    double cpuMs = 0;
    double wallMs = 0;
};

bool Measure(const std::string& child, const std::string& library, int samples, TLoad* load)
{
    std::vector<double> cpu, wall;
    for (int i = 0; i < samples + 1; ++i) {
        double c, w;
        if (!Sample(child, library, &c, &w)) {
            fprintf(stderr, "loading %s failed\n", library.c_str());
            return false;
        }
        if (i > 0) // the first sample warms the page cache
        {
            cpu.push_back(c / 1000);
            wall.push_back(w / 1000);
        }
    }
    load->cpuMs = Percentile(cpu, 0.5);
    load->wallMs = Percentile(wall, 0.5);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_first_load_bench [SAMPLES [TRADER-LIBRARY MD-LIBRARY]]\n"
                     "The first dlopen of each library in a fresh child process (SAMPLES children each,\n"
                     "default 30), against libssl with libcrypto loaded the same way; CPU and wall time,\n"
                     "medians. Default libraries: those of this build.\n",
                     1);
    if (argc == 3 || argc > 4) {
        fprintf(stderr, "give both libraries or none (--help)\n");
        return 2;
    }
    int samples = argc > 1 ? atoi(argv[1]) : 30;
    BenchSay(("loading libssl and each library in " + std::to_string(samples) + " fresh processes each").c_str());
    std::string bench = BenchProgramDir();
    std::string build = BenchBuildDir();
    std::vector<std::string> libraries = {build + "/libkaviquarntraderapi_se.so",
                                          build + "/libkaviquarnmduserapi_se.so"};
    if (argc == 4)
        libraries = {argv[2], argv[3]};
    std::string child = bench + "/bench_first_load_child";

    TLoad ssl;
    if (!Measure(child, "libssl.so.3", samples, &ssl))
        return 1;
    printf("first load in a fresh process, median of %d children (CPU = user + system)\n", samples);
    printf("  %-30s CPU %7.2f ms   wall %7.2f ms\n", "libssl.so.3 + libcrypto", ssl.cpuMs, ssl.wallMs);
    for (const std::string& path : libraries) {
        TLoad t;
        if (!Measure(child, path, samples, &t))
            return 1;
        printf("  %-30s CPU %7.2f ms   wall %7.2f ms   (%+.2f ms CPU over OpenSSL's libraries)\n",
               path.substr(path.rfind('/') + 1).c_str(), t.cpuMs, t.wallMs, t.cpuMs - ssl.cpuMs);
    }
    return 0;
}
