#ifndef KQ_BENCH_BENCHARGS_H
#define KQ_BENCH_BENCHARGS_H

// The command line every benchmark program shares: --help (or -h) prints
// its usage on standard output and exits 0; a count that is not a positive
// number, or an option it does not know, prints the usage on standard error
// and exits 2. It says on standard error what it measures as it starts, and
// marks each ratio against its target "ok" or "missed".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Exits with the usage when the command line asks for it or is wrong.
// Positional arguments at indexes up to `counts` are counts; Google
// Benchmark's own flags (--benchmark_...) pass when `benchmarkFlags`; the
// options named in `valueOptions` take a count after them.
inline void BenchCommandLine(int argc, char** argv, const char* usage, int counts, bool benchmarkFlags = false,
                             std::initializer_list<const char*> valueOptions = {})
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            std::exit(0);
        }
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool ok;
        bool valueOption = false;
        for (const char* o : valueOptions)
            valueOption = valueOption || std::strcmp(a, o) == 0;
        if (valueOption) {
            char* end = nullptr;
            ok = i + 1 < argc && std::strtol(argv[i + 1], &end, 10) > 0 && *end == '\0';
            ++i;
        } else if (std::strncmp(a, "--benchmark_", 12) == 0)
            ok = benchmarkFlags;
        else if (a[0] == '-')
            ok = false;
        else if (i <= counts) {
            char* end = nullptr;
            long value = std::strtol(a, &end, 10);
            ok = end != a && *end == '\0' && value > 0;
        } else
            ok = true; // a path or a value the program reads itself
        if (!ok) {
            std::fprintf(stderr, "%s: bad argument '%s'\n", argv[0], a);
            std::fputs(usage, stderr);
            std::exit(2);
        }
    }
}

// One line on standard error, at once, of what the program does now.
inline void BenchSay(const char* what)
{
    std::fprintf(stderr, "-- %s\n", what);
    std::fflush(stderr);
}

inline const char* BenchVerdict(bool met)
{
    return met ? "ok" : "missed";
}

#endif
