// Field codec speed: packing and unpacking a 40-member structure through its
// descriptor, against a straight-line hand-written byte-swapping copy of the
// same structure measured in the same run. Prints the ratios at the end.

#include "bench/BenchArgs.h"
#include "datastruct/CFieldDescribeBuilder.h"
#include "datastruct/CFieldDescribeStraight.h"

#include "bench/BenchColour.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The structure under test: 40 members of mixed widths in an order that makes the compiler insert
// padding, so its memory layout differs from the packed wire form; the first 41 char bytes end at
// offset 41, and Word1 is aligned up to offset 42 in memory while it sits at 41 on the wire.
struct TBigField
{
    char Flag1;
    char ExchangeID[9];
    char InstrumentID[31];
    int16_t Word1;
    int32_t Int1;
    double Double1;
    int64_t Long1;
    char OrderRef[13];
    char Direction;
    int32_t Volume;
    double Price;
    char InvestorID[21];
    int16_t Word2;
    int64_t Long2;
    double Double2;
    char Status1;
    int32_t Int2;
    char BrokerID[11];
    double Double3;
    int32_t Int3;
    char Status2;
    int64_t Long3;
    char TradingDay[9];
    char UpdateTime[9];
    double Double4;
    int16_t Word3;
    int32_t Int4;
    char Status3;
    char UserID[41];
    double Double5;
    int64_t Long4;
    char CurrencyID[3];
    int32_t Int5;
    double Double6;
    char Status4;
    int16_t Word4;
    char IPAddress[17];
    int32_t Int6;
    double Double7;
    char ErrorMsg[81];
};

// The descriptor as the generated catalogue builds its own: computed by the
// compiler, over tables of its size, with its straight-line shuffles.
constexpr TMemberInit kBigMembers[] = {
    {FT_CHAR, offsetof(TBigField, Flag1), 1, "Flag1"},
    {FT_CHAR, offsetof(TBigField, ExchangeID), 9, "ExchangeID"},
    {FT_CHAR, offsetof(TBigField, InstrumentID), 31, "InstrumentID"},
    {FT_WORD, offsetof(TBigField, Word1), 2, "Word1"},
    {FT_INT, offsetof(TBigField, Int1), 4, "Int1"},
    {FT_DOUBLE, offsetof(TBigField, Double1), 8, "Double1"},
    {FT_INT64, offsetof(TBigField, Long1), 8, "Long1"},
    {FT_CHAR, offsetof(TBigField, OrderRef), 13, "OrderRef"},
    {FT_CHAR, offsetof(TBigField, Direction), 1, "Direction"},
    {FT_INT, offsetof(TBigField, Volume), 4, "Volume"},
    {FT_DOUBLE, offsetof(TBigField, Price), 8, "Price"},
    {FT_CHAR, offsetof(TBigField, InvestorID), 21, "InvestorID"},
    {FT_WORD, offsetof(TBigField, Word2), 2, "Word2"},
    {FT_INT64, offsetof(TBigField, Long2), 8, "Long2"},
    {FT_DOUBLE, offsetof(TBigField, Double2), 8, "Double2"},
    {FT_CHAR, offsetof(TBigField, Status1), 1, "Status1"},
    {FT_INT, offsetof(TBigField, Int2), 4, "Int2"},
    {FT_CHAR, offsetof(TBigField, BrokerID), 11, "BrokerID"},
    {FT_DOUBLE, offsetof(TBigField, Double3), 8, "Double3"},
    {FT_INT, offsetof(TBigField, Int3), 4, "Int3"},
    {FT_CHAR, offsetof(TBigField, Status2), 1, "Status2"},
    {FT_INT64, offsetof(TBigField, Long3), 8, "Long3"},
    {FT_CHAR, offsetof(TBigField, TradingDay), 9, "TradingDay"},
    {FT_CHAR, offsetof(TBigField, UpdateTime), 9, "UpdateTime"},
    {FT_DOUBLE, offsetof(TBigField, Double4), 8, "Double4"},
    {FT_WORD, offsetof(TBigField, Word3), 2, "Word3"},
    {FT_INT, offsetof(TBigField, Int4), 4, "Int4"},
    {FT_CHAR, offsetof(TBigField, Status3), 1, "Status3"},
    {FT_CHAR, offsetof(TBigField, UserID), 41, "UserID"},
    {FT_DOUBLE, offsetof(TBigField, Double5), 8, "Double5"},
    {FT_INT64, offsetof(TBigField, Long4), 8, "Long4"},
    {FT_CHAR, offsetof(TBigField, CurrencyID), 3, "CurrencyID"},
    {FT_INT, offsetof(TBigField, Int5), 4, "Int5"},
    {FT_DOUBLE, offsetof(TBigField, Double6), 8, "Double6"},
    {FT_CHAR, offsetof(TBigField, Status4), 1, "Status4"},
    {FT_WORD, offsetof(TBigField, Word4), 2, "Word4"},
    {FT_CHAR, offsetof(TBigField, IPAddress), 17, "IPAddress"},
    {FT_INT, offsetof(TBigField, Int6), 4, "Int6"},
    {FT_DOUBLE, offsetof(TBigField, Double7), 8, "Double7"},
    {FT_CHAR, offsetof(TBigField, ErrorMsg), 81, "ErrorMsg"},
};
// Computes the descriptor data at compile time from the member list; the member count is taken
// from the array, here 40, and the counts the builder exposes size the tables below.
constexpr CFieldDescribeBuilder kBuildBig(0x7001, sizeof(TBigField), "TBigField", "benchmark structure", kBigMembers,
                                          sizeof(kBigMembers) / sizeof(kBigMembers[0]));
// The counts read from the constexpr builder are template arguments, so the tables are sized at
// compile time to what this structure needs.
constexpr TFieldDescribeTables<kBuildBig.GetMemberCount(), kBuildBig.GetMoveCount(), kBuildBig.GetLongRunCount(),
                               kBuildBig.GetShuffleChunkCount(), kBuildBig.GetPermuteChunkCount()>
    kTablesBig(kBuildBig);
// Joins the builder, its tables and the straight-line shuffle code generated for this builder into
// the one descriptor that the checks and benchmarks below use.
const CFieldDescribe g_BigDescribe(kBuildBig, kTablesBig.Tables(), CFieldDescribeStraight<kBuildBig>::kShuffle);

// Copies two bytes in reversed order, through memcpy so neither pointer needs alignment; reversing
// twice restores the value, so the same helper serves packing and unpacking.
inline void Put16(void* to, const void* from)
{
    uint16_t v;
    memcpy(&v, from, 2);
    v = __builtin_bswap16(v);
    memcpy(to, &v, 2);
}

// Four-byte counterpart: an int32_t 0x01020304 held as bytes 04 03 02 01 on a little-endian host
// goes out as 01 02 03 04.
inline void Put32(void* to, const void* from)
{
    uint32_t v;
    memcpy(&v, from, 4);
    v = __builtin_bswap32(v);
    memcpy(to, &v, 4);
}

// Eight-byte counterpart, used for both int64_t and double members, since only bytes are moved.
inline void Put64(void* to, const void* from)
{
    uint64_t v;
    memcpy(&v, from, 8);
    v = __builtin_bswap64(v);
    memcpy(to, &v, 8);
}


// Not inlined, like any per-structure routine called from many places.
__attribute__((noinline)) void HandPack(const TBigField* f, char* w)
{
    // Each wire offset is the previous one plus the previous member's size with no gaps, e.g.
    // InstrumentID at 10 = 1 + 9; these offsets must match the descriptor's stream layout, which
    // SameResultsOnPath checks.
    w[0] = f->Flag1;
    memcpy(w + 1, f->ExchangeID, 9);
    memcpy(w + 10, f->InstrumentID, 31);
    Put16(w + 41, &f->Word1);
    Put32(w + 43, &f->Int1);
    Put64(w + 47, &f->Double1);
    Put64(w + 55, &f->Long1);
    memcpy(w + 63, f->OrderRef, 13);
    w[76] = f->Direction;
    Put32(w + 77, &f->Volume);
    Put64(w + 81, &f->Price);
    memcpy(w + 89, f->InvestorID, 21);
    Put16(w + 110, &f->Word2);
    Put64(w + 112, &f->Long2);
    Put64(w + 120, &f->Double2);
    w[128] = f->Status1;
    Put32(w + 129, &f->Int2);
    memcpy(w + 133, f->BrokerID, 11);
    Put64(w + 144, &f->Double3);
    Put32(w + 152, &f->Int3);
    w[156] = f->Status2;
    Put64(w + 157, &f->Long3);
    memcpy(w + 165, f->TradingDay, 9);
    memcpy(w + 174, f->UpdateTime, 9);
    Put64(w + 183, &f->Double4);
    Put16(w + 191, &f->Word3);
    Put32(w + 193, &f->Int4);
    w[197] = f->Status3;
    memcpy(w + 198, f->UserID, 41);
    Put64(w + 239, &f->Double5);
    Put64(w + 247, &f->Long4);
    memcpy(w + 255, f->CurrencyID, 3);
    Put32(w + 258, &f->Int5);
    Put64(w + 262, &f->Double6);
    w[270] = f->Status4;
    Put16(w + 271, &f->Word4);
    memcpy(w + 273, f->IPAddress, 17);
    Put32(w + 290, &f->Int6);
    Put64(w + 294, &f->Double7);
    memcpy(w + 302, f->ErrorMsg, 81);
}

// Mirror of HandPack: the same offsets read back, each multi-byte value reversed again into host
// order.
__attribute__((noinline)) void HandUnpack(TBigField* f, const char* w)
{
    f->Flag1 = w[0];
    memcpy(f->ExchangeID, w + 1, 9);
    memcpy(f->InstrumentID, w + 10, 31);
    Put16(&f->Word1, w + 41);
    Put32(&f->Int1, w + 43);
    Put64(&f->Double1, w + 47);
    Put64(&f->Long1, w + 55);
    memcpy(f->OrderRef, w + 63, 13);
    f->Direction = w[76];
    Put32(&f->Volume, w + 77);
    Put64(&f->Price, w + 81);
    memcpy(f->InvestorID, w + 89, 21);
    Put16(&f->Word2, w + 110);
    Put64(&f->Long2, w + 112);
    Put64(&f->Double2, w + 120);
    f->Status1 = w[128];
    Put32(&f->Int2, w + 129);
    memcpy(f->BrokerID, w + 133, 11);
    Put64(&f->Double3, w + 144);
    Put32(&f->Int3, w + 152);
    f->Status2 = w[156];
    Put64(&f->Long3, w + 157);
    memcpy(f->TradingDay, w + 165, 9);
    memcpy(f->UpdateTime, w + 174, 9);
    Put64(&f->Double4, w + 183);
    Put16(&f->Word3, w + 191);
    Put32(&f->Int4, w + 193);
    f->Status3 = w[197];
    memcpy(f->UserID, w + 198, 41);
    Put64(&f->Double5, w + 239);
    Put64(&f->Long4, w + 247);
    memcpy(f->CurrencyID, w + 255, 3);
    Put32(&f->Int5, w + 258);
    Put64(&f->Double6, w + 262);
    f->Status4 = w[270];
    Put16(&f->Word4, w + 271);
    memcpy(f->IPAddress, w + 273, 17);
    Put32(&f->Int6, w + 290);
    Put64(&f->Double7, w + 294);
    memcpy(f->ErrorMsg, w + 302, 81);
}

// A structure whose every byte, padding included, holds a known pattern, so comparing structures
// with memcmp is meaningful.
TBigField MakeSample()
{
    TBigField f;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&f);
    // The pattern wraps modulo 256: byte 0 gets 3, byte 1 gets 10, byte 37 gets 262 - 256 = 6.
    for (size_t i = 0; i < sizeof(f); i++)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    // Two doubles get ordinary values on top of the pattern, a fraction and a large negative
    // number.
    f.Double1 = 1.5;
    f.Price = -3.25e10;
    return f;
}

// Packed length of TBigField: the 40 member sizes summed, ending with ErrorMsg at 302 plus 81
// bytes; sizeof(TBigField) is larger because of padding.
const int kWireLength = 383;

// Declared ahead because SameResults, defined first, calls it once per codec form.
bool SameResultsOnPath();

// The two encoders must agree byte for byte on every form the processor
// has, or the comparison is void; the 16-byte shuffles must be the
// straight-line ones.
bool SameResults()
{
    // Every form is tried; SetCodecPath returns false for a form the processor lacks, and such a
    // form is skipped instead of counting as a mismatch.
    const CFieldDescribe::TCodecPath paths[] = {CFieldDescribe::CODEC_AUTO,        CFieldDescribe::CODEC_TABLES,
                                                CFieldDescribe::CODEC_SHUFFLE,     CFieldDescribe::CODEC_SHUFFLE_LOOP,
                                                CFieldDescribe::CODEC_WIDE_SHUFFLE, CFieldDescribe::CODEC_PERMUTE};
    bool same = true;
    // For the 16-byte shuffle form the descriptor must also report the straight-line shuffle, so
    // that form's benchmark measures the straight-line code.
    for (CFieldDescribe::TCodecPath path : paths)
        if (CFieldDescribe::SetCodecPath(path))
            same = same && SameResultsOnPath() &&
                   (path != CFieldDescribe::CODEC_SHUFFLE || g_BigDescribe.UsesStraightShuffle());
    // The codec form is shared state, so the automatic choice is restored before the benchmarks
    // start.
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
    return same;
}

bool SameResultsOnPath()
{
    // A descriptor whose stream size or member count differs from the hand layout cannot match it
    // byte for byte, so this fails early.
    if (g_BigDescribe.GetStreamSize() != kWireLength || g_BigDescribe.GetMemberCount() != 40)
        return false;
    TBigField f = MakeSample();
    char a[kWireLength];
    char b[kWireLength];
    // Both encoders pack the same sample; a differing byte would mean the timings compare
    // different work.
    g_BigDescribe.Pack(&f, a);
    HandPack(&f, b);
    if (memcmp(a, b, kWireLength) != 0)
        return false;
    // Unpacking targets start as fresh samples, not zeroed structures, so bytes neither decoder
    // writes, such as padding, already equal those of f.
    TBigField x = MakeSample();
    TBigField y = MakeSample();
    // Both decoders read the descriptor's own wire bytes, which by now equal the hand-packed ones.
    g_BigDescribe.Unpack(&x, a, kWireLength);
    HandUnpack(&y, a);
    // The decoders must agree with each other and also give back the original sample, which checks
    // the round trip.
    return memcmp(&x, &y, sizeof(x)) == 0 && memcmp(&x, &f, sizeof(x)) == 0;
}

void BM_DescriptorPack(benchmark::State& state)
{
    TBigField f = MakeSample();
    // One spare byte so the wire can start at offset 1, making the codec handle an unaligned
    // buffer.
    char wire[kWireLength + 1];
    for (auto _ : state) {
        // DoNotOptimize on input and output with ClobberMemory after each call keeps the compiler
        // from hoisting the pack out of the loop or discarding its stores.
        benchmark::DoNotOptimize(&f);
        g_BigDescribe.Pack(&f, wire + 1); // unaligned on purpose
        benchmark::DoNotOptimize(wire);
        benchmark::ClobberMemory();
    }
}

void BM_HandPack(benchmark::State& state)
{
    TBigField f = MakeSample();
    char wire[kWireLength + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(&f);
        HandPack(&f, wire + 1);
        benchmark::DoNotOptimize(wire);
        benchmark::ClobberMemory();
    }
}

// kZeroed: the zeroing form, which the user API delivers its answers with.
template <bool kZeroed>
void DescriptorUnpack(benchmark::State& state)
{
    TBigField f = MakeSample();
    char wire[kWireLength + 1];
    // The wire is filled once, outside the timed loop; SameResults has already checked it equals
    // the descriptor's own packing.
    HandPack(&f, wire + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire);
        // kZeroed is a template constant, so the compiler can fold this branch out of the timed
        // loop.
        if (kZeroed)
            g_BigDescribe.UnpackZeroed(&f, wire + 1, kWireLength);
        else
            g_BigDescribe.Unpack(&f, wire + 1, kWireLength);
        benchmark::DoNotOptimize(&f);
        benchmark::ClobberMemory();
    }
}

void BM_DescriptorUnpack(benchmark::State& state)
{
    DescriptorUnpack<false>(state);
}

void BM_DescriptorUnpackZeroed(benchmark::State& state)
{
    DescriptorUnpack<true>(state);
}

void BM_HandUnpack(benchmark::State& state)
{
    TBigField f = MakeSample();
    char wire[kWireLength + 1];
    HandPack(&f, wire + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire);
        HandUnpack(&f, wire + 1);
        benchmark::DoNotOptimize(&f);
        benchmark::ClobberMemory();
    }
}

// The same with the codec held to one form: the move-and-swap tables, used
// where the processor lacks byte shuffles, the 16-byte shuffles (straight-line
// code), used where it lacks AVX2, the same shuffles as a loop over the
// chunk table (what a descriptor built at run time runs there), and the
// 32-byte shuffles, used where it has AVX2 but not the 64-byte permutes
// (the same on Windows).
void OnPath(benchmark::State& state, CFieldDescribe::TCodecPath path, void (*run)(benchmark::State&))
{
    // The form is shared state, so it is set before the common benchmark body runs and reset after
    // it.
    if (!CFieldDescribe::SetCodecPath(path)) {
        state.SkipWithError("this processor lacks this form of the codec");
        return;
    }
    // run is one of the plain bodies above, so a forced form is timed on exactly the same loop as
    // the default.
    run(state);
    // Without this reset a later benchmark, such as BM_DescriptorUnpack, would inherit the forced
    // form.
    CFieldDescribe::SetCodecPath(CFieldDescribe::CODEC_AUTO);
}

void BM_TablesPack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_TABLES, BM_DescriptorPack);
}

void BM_TablesUnpack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_TABLES, BM_DescriptorUnpack);
}

void BM_ShufflePack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_SHUFFLE, BM_DescriptorPack);
}

void BM_ShuffleUnpack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_SHUFFLE, BM_DescriptorUnpack);
}

void BM_ShuffleLoopPack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_SHUFFLE_LOOP, BM_DescriptorPack);
}

void BM_ShuffleLoopUnpack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_SHUFFLE_LOOP, BM_DescriptorUnpack);
}

void BM_WideShufflePack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_WIDE_SHUFFLE, BM_DescriptorPack);
}

void BM_WideShuffleUnpack(benchmark::State& state)
{
    OnPath(state, CFieldDescribe::CODEC_WIDE_SHUFFLE, BM_DescriptorUnpack);
}

// Registration order is output order: packing then unpacking, each group with the default form
// first and the hand-written routine last.
BENCHMARK(BM_DescriptorPack);
BENCHMARK(BM_WideShufflePack);
BENCHMARK(BM_ShufflePack);
BENCHMARK(BM_ShuffleLoopPack);
BENCHMARK(BM_TablesPack);
BENCHMARK(BM_HandPack);
BENCHMARK(BM_DescriptorUnpack);
BENCHMARK(BM_WideShuffleUnpack);
BENCHMARK(BM_ShuffleUnpack);
BENCHMARK(BM_ShuffleLoopUnpack);
BENCHMARK(BM_TablesUnpack);
BENCHMARK(BM_DescriptorUnpackZeroed);
BENCHMARK(BM_HandUnpack);

// Console output as usual, plus the best time per iteration of each
// benchmark over its repetitions (--benchmark_repetitions=N evens out a
// busy machine).
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit CRatioReporter(bool bColour) : ConsoleReporter(bColour ? OO_ColorTabular : OO_Tabular) {}

    // Records, before printing, the smallest adjusted real time per iteration of each benchmark
    // function over all its repetitions.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Only plain iteration runs count; aggregate rows such as mean or median are skipped so
        // they cannot replace a measured minimum, and runs with no iterations carry no time.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // The function name excludes the repetition, so every repetition of one benchmark
                // shares this key.
                std::string name = run.run_name.function_name;
                double time = run.GetAdjustedRealTime();
                auto it = m_times.find(name);
                // Keeps the first time seen, then only smaller ones: repetitions of 95, 88 and 91
                // ns leave 88.
                if (it == m_times.end() || time < it->second)
                    m_times[name] = time;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // Best time recorded under name, or 0 when that benchmark did not run or was filtered out;
    // main reads 0 as absent.
    double Time(const std::string& name) const
    {
        auto it = m_times.find(name);
        return it != m_times.end() ? it->second : 0.0;
    }

private:
    // Best time per benchmark function name, filled as runs are reported.
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_codec_bench [--benchmark_...]\n"
                     "Field codec speed: packing and unpacking a 40-member structure through its descriptor\n"
                     "(the default form, then each form the processor has, forced), against a hand-written\n"
                     "byte-swapping copy; ratios at the end. Google Benchmark's flags apply\n"
                     "(--benchmark_filter=REGEX, --benchmark_color=yes|no, ...).\n",
                     0, true);
    BenchSay("packing and unpacking through the descriptor's forms and by hand");
    // The forms are checked before any timing: if one disagrees with the hand-written copy,
    // nothing is timed and the exit status is 1.
    if (!SameResults()) {
        fprintf(stderr, "descriptor and hand-written codec disagree\n");
        return 1;
    }
    // Colour follows the command line, defaulting to whether standard output is a terminal.
    CRatioReporter reporter(BenchUseColour(argc, argv, isatty(STDOUT_FILENO) != 0));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double handPack = reporter.Time("BM_HandPack");
    double handUnpack = reporter.Time("BM_HandUnpack");
    // Ratios need both hand-written references; if a filter left either out, nothing more is
    // printed.
    if (handPack > 0 && handUnpack > 0) {
        // Per form: the default, then each form forced (a form the
        // processor lacks, or that was filtered out, is left out).
        const char* const forms[][2] = {{"descriptor", "Descriptor"},
                                        {"32-byte shuffles", "WideShuffle"},
                                        {"16-byte shuffles", "Shuffle"},
                                        {"16-byte shuffles as a loop", "ShuffleLoop"},
                                        {"tables", "Tables"}};
        for (const auto& form : forms) {
            // Names are rebuilt from the table, e.g. "BM_" + "WideShuffle" + "Pack" gives
            // BM_WideShufflePack; the zeroed unpack has no entry here.
            const double pack = reporter.Time(std::string("BM_") + form[1] + "Pack");
            const double unpack = reporter.Time(std::string("BM_") + form[1] + "Unpack");
            // A ratio above 1 means the form is slower than the hand-written copy: 120 ns against
            // 80 ns prints 1.50.
            if (pack > 0)
                printf("pack ratio (%s / hand): %.2f\n", form[0], pack / handPack);
            if (unpack > 0)
                printf("unpack ratio (%s / hand): %.2f\n", form[0], unpack / handUnpack);
        }
    }
    return 0;
}
