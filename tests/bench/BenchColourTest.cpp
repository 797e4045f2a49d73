// When a benchmark program colours its console output: by the command
// line's --benchmark_color first, else by whether the output is a terminal.

#include "bench/BenchColour.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each row runs BenchUseColour on "bench" plus its args with the given terminal state. With no
// flag the terminal decides. false, no and 0 turn colour off, and true and yes turn it on. auto
// follows the terminal. The last of repeated flags wins. A bare --benchmark_color is ignored.
TEST(BenchColour, FlagFirstThenTerminal)
{
    struct Case
    {
        std::vector<const char*> args;
        bool bTerminal;
        bool bColour;
    };
    const Case cases[] = {
        {{}, true, true},
        {{}, false, false},
        {{"--benchmark_color=false"}, true, false},
        {{"--benchmark_color=no"}, true, false},
        {{"--benchmark_color=0"}, true, false},
        {{"--benchmark_color=true"}, false, true},
        {{"--benchmark_color=yes"}, false, true},
        {{"--benchmark_color=auto"}, false, false},
        {{"--benchmark_color=auto"}, true, true},
        {{"--benchmark_color=true", "--benchmark_color=false"}, true, false},
        {{"--benchmark_filter=BM_Hand", "--benchmark_color"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        // The program name fills argv[0], so the flags start at index 1 as on a real command line.
        argv.push_back(const_cast<char*>("bench"));
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        // The message names the last arg and the terminal state, so a failing row can be found.
        EXPECT_EQ(BenchUseColour(static_cast<int>(argv.size()), argv.data(), c.bTerminal), c.bColour)
            << (c.args.empty() ? "(none)" : c.args.back()) << " terminal=" << c.bTerminal;
    }
}

} // namespace
