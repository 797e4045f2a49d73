#ifndef KQ_BENCH_BENCHDAYOFORDERS_H
#define KQ_BENCH_BENCHDAYOFORDERS_H

// The day the order benchmarks run the simulated trading front on: a
// folder of its own under TMPDIR (or /tmp) holding the journal of a trading
// day in which the benchmark's user placed many resting orders, written
// with the tests' kit. The benchmark removes the folder when it is done.

#include "tests/support/DayOfOrdersJournal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Makes the folder (*dir) and writes the journal of `orders` orders of
// `day` in it (*journal); false, with a line on standard error (and no
// folder left), when either cannot be made.
inline bool BenchWriteDayOfOrders(const char* day, int orders, std::string* dir, std::string* journal)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/kqbench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        fprintf(stderr, "cannot make a folder in %s\n", pattern.c_str());
        return false;
    }
    *dir = pattern;
    *journal = pattern + "/returns.journal";
    std::string problem;
    if (!kqtest::WriteDayOfOrders(*journal, day, "bench", orders, 0, &problem)) {
        fprintf(stderr, "cannot write the journal %s: %s\n", journal->c_str(), problem.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(*dir, ignored);
        return false;
    }
    return true;
}

#endif
