// Speed of the UDP market-data text reader: depth-market-data records read
// into the structure (type test and all 26 fields), against a baseline that
// only splits the same bytes on '^' into field views, measured in the same
// run over the same records. Prints records per second of each and the
// ratio (target: the reader within 2x of the split).

#include "bench/BenchArgs.h"
#include "ZEBFieldStructs.h"
#include "udpmdprotocol/CUdpMDPackage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Records like a live feed's: option instruments, prices with three
// decimals, some absent values.
std::vector<std::string> MakeRecords(int count)
{
    // Each record varies with i. For i = 3 the instrument is XY2404C1015 and the exchange EX1 (odd
    // i), and base = 0.1 + 3 × 0.013 = 0.139. Prices repeat every 97 records, and CurrDelta is 0.5
    // only when i is a multiple of 3.
    std::vector<std::string> records;
    CUdpMDPackage package;
    package.AllocateMax(1024, 0);
    for (int i = 0; i < count; i++) {
        CZEBDepthMarketDataField f;
        memset(&f, 0, sizeof(f));
        snprintf(f.InstrumentID, sizeof(f.InstrumentID), "XY24%02dC%04d", i % 12 + 1, 1000 + i * 5);
        strcpy(f.ExchangeID, i % 2 ? "EX1" : "EX2");
        double base = 0.1 + (i % 97) * 0.013;
        f.LastPrice = base;
        f.PreSettlementPrice = base + 0.005;
        f.PreClosePrice = base + 0.003;
        f.PreOpenInterest = 2000 + i;
        f.OpenPrice = base - 0.001;
        f.HighestPrice = base + 0.006;
        f.LowestPrice = base - 0.008;
        f.Volume = 300 + i * 7;
        f.Turnover = (300 + i * 7) * base * 10000;
        f.OpenInterest = 2100 + i;
        f.ClosePrice = DBL_MAX;
        f.SettlementPrice = DBL_MAX;
        snprintf(f.UpdateTime, sizeof(f.UpdateTime), "10:%02d:%02d", i % 60, (i * 7) % 60);
        f.UpdateMillisec = (i * 100) % 1000;
        f.BidPrice1 = base - 0.001;
        f.BidVolume1 = 10 + i % 50;
        f.AskPrice1 = base + 0.001;
        f.AskVolume1 = 12 + i % 40;
        f.UpperLimitPrice = base * 2;
        f.LowerLimitPrice = 0.005;
        f.PreDelta = DBL_MAX;
        f.CurrDelta = i % 3 ? DBL_MAX : 0.5;
        strcpy(f.ActionDay, "20240910");
        int number = i;
        // The record is written into the package's one buffer and its length returned. It is
        // copied into its own string right away because the next record reuses that buffer.
        int length = package.MakeDepthMarketData(&number, &f);
        records.emplace_back(package.Address(), static_cast<size_t>(length));
    }
    return records;
}

// A view holds a pointer into the record and a length. The text is not terminated and is valid
// only while the record's string lives.
struct TFieldView
{
    const char* p;
    int n;
};

// The baseline: field views of a record, cut at every '^'.
int Split(const char* data, int length, TFieldView* fields, int maxFields)
{
    // Only text that ends at a '^' becomes a field, and splitting stops after maxFields. For
    // "a^bc^d" the views are "a" (n 1) and "bc" (n 2), the count is 2, and the trailing "d" is not
    // returned.
    int count = 0;
    int start = 0;
    for (int i = 0; i < length && count < maxFields; i++) {
        if (data[i] == '^') {
            fields[count].p = data + start;
            fields[count].n = i - start;
            count++;
            start = i + 1;
        }
    }
    return count;
}

using Clock = std::chrono::steady_clock;

// Best nanoseconds per record over the rounds.
template <class F>
double BestNsPerRecord(size_t records, int passes, int rounds, F body)
{
    // Each round runs body passes times and divides the elapsed time by records × passes. The
    // smallest such figure is kept, so rounds slowed by other load do not count. For example, 256
    // records × 2000 passes in 51.2 ms gives 100 ns a record.
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        Clock::time_point start = Clock::now();
        for (int pass = 0; pass < passes; pass++)
            body();
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        best = std::min(best, ns / (static_cast<double>(records) * passes));
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_udpmd_text_bench [--passes N] [--rounds N]\n"
                     "The UDP market-data text reader: 256 depth records read into the structure N passes\n"
                     "(default 2000), fastest of --rounds rounds (default 7), against splitting the same\n"
                     "bytes on '^'; target: the reader within 2x of the split.\n",
                     0, false, {"--passes", "--rounds"});
    BenchSay("reading depth records and splitting the same bytes, fastest of the rounds");
    int passes = 2000;
    int rounds = 7;
    // Requiring i + 1 < argc means a flag always has its value. A flag given as the last argument
    // is ignored.
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--passes") == 0)
            passes = atoi(argv[i + 1]);
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
    }
    std::vector<std::string> records = MakeRecords(256);
    size_t bytes = 0;
    for (const std::string& r : records)
        bytes += r.size();

    // One package and one field structure are reused for every record, so no allocation falls
    // inside the timing.
    CUdpMDPackage package;
    CZEBDepthMarketDataField field;
    memset(&field, 0, sizeof(field));
    double parseNs = BestNsPerRecord(records.size(), passes, rounds, [&] {
        for (std::string& r : records) {
            package.SetData(&r[0], static_cast<int>(r.size()));
            int number = 0;
            // The type test is timed with the read. A record of another type would be tested but
            // not read.
            if (package.GetPackageType() == UDPMD_DEPTH_MARKET_DATA)
                package.ReadDepthMarketData(&number, &field);
            // These calls make the compiler treat number and the field as used and memory as
            // changed after each record, so the read cannot be dropped or merged across passes.
            benchmark::DoNotOptimize(number);
            benchmark::DoNotOptimize(&field);
            benchmark::ClobberMemory();
        }
    });

    // Thirty-two views leave room for every field of a depth record.
    TFieldView fields[32];
    double splitNs = BestNsPerRecord(records.size(), passes, rounds, [&] {
        for (std::string& r : records) {
            const char* data = r.data();
            // Hiding the pointer from the optimizer keeps the split from being worked out once and
            // hoisted out of the passes.
            benchmark::DoNotOptimize(data);
            int n = Split(data, static_cast<int>(r.size()), fields, 32);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(fields);
            benchmark::ClobberMemory();
        }
    });

    // The average record length is total bytes over the 256 records.
    printf("UDP market-data text records: %zu distinct depth records, %.1f bytes each\n", records.size(),
           static_cast<double>(bytes) / records.size());
    printf("  read into the structure: %8.1f ns/record  %12.0f records/s\n", parseNs, 1e9 / parseNs);
    printf("  split on '^' (baseline): %8.1f ns/record  %12.0f records/s\n", splitNs, 1e9 / splitNs);
    printf("  ratio read/split: %.2fx (target <= 2x) %s\n", parseNs / splitNs, BenchVerdict(parseNs / splitNs <= 2.0));
    return 0;
}
