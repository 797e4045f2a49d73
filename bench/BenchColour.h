#ifndef KQ_BENCH_BENCHCOLOUR_H
#define KQ_BENCH_BENCHCOLOUR_H

// Whether a benchmark program colours its console output. Google
// Benchmark's --benchmark_color reaches only its own default reporter, and
// the programs here report through reporters of their own, so they decide
// the same way themselves: the last --benchmark_color=VALUE on the command
// line (true/yes/1 or false/no/0; auto, or any other value, leaves it to
// the output), else colour exactly when standard output is a terminal.
// Read the arguments before benchmark::Initialize, which removes the flag.

#include <cstring>

inline bool BenchUseColour(int argc, char** argv, bool bStdoutIsTerminal)
{
    const char* prefix = "--benchmark_color=";
    const size_t prefixLength = std::strlen(prefix);
    int choice = -1; // -1: decided by the output
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], prefix, prefixLength) != 0)
            continue;
        const char* value = argv[i] + prefixLength;
        if (std::strcmp(value, "true") == 0 || std::strcmp(value, "yes") == 0 || std::strcmp(value, "1") == 0)
            choice = 1;
        else if (std::strcmp(value, "false") == 0 || std::strcmp(value, "no") == 0 || std::strcmp(value, "0") == 0)
            choice = 0;
        else
            choice = -1;
    }
    return choice < 0 ? bStdoutIsTerminal : choice == 1;
}

#endif
