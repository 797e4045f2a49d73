// Dispatch speed: a received order-insert response (CZEBInputOrderField and
// CZEBRspInfoField) handed to DispatchResponse, decoded through the
// descriptors and delivered to the callback object, against a hand-written
// receiver that walks the same package's fields, decodes both structures
// with straight-line byte-swapping code and calls the same callback, measured
// in the same run (CPU time, fastest of seven repetitions). One row and a ten-row answer. Prints the
// ratios at the end.
//
// The API object runs on the test double of the engine's base class (no
// sessions); the dispatcher and its tables are the generated ones.

#include "bench/BenchArgs.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/UserMessageTids.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "datastruct/CFieldSetIterator.h"

#include "bench/BenchColour.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// Folds each callback argument into m_nSum, so the decoded fields are read and the work stays
// observable. The dispatcher, the descriptor loop and HandReceive all call this same override.
class CCountingSpi : public CQuarnWevoUserSpi
{
public:
    void OnRspInputOrder(CZEBInputOrderField* pInputOrder, CZEBRspInfoField* pRspInfo, int nRequestID,
                         bool bIsLast) override
    {
        m_nSum += static_cast<uint64_t>(pInputOrder->VolumeTotalOriginal) +
                  static_cast<uint64_t>(pInputOrder->IPAddress[0]) + static_cast<uint64_t>(pRspInfo->ErrorID) +
                  static_cast<uint64_t>(nRequestID) + (bIsLast ? 1 : 0);
    }
    uint64_t m_nSum = 0;
};

// Reads a big-endian 16-bit value. memcpy avoids an unaligned load, and the unconditional swap
// assumes a little-endian host: bytes 01 02 give 0x0102.
inline uint16_t Get16(const char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}

inline uint32_t Get32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// The swap is done on the 64-bit integer, and the bits are then copied into a double unchanged, so
// no numeric conversion happens.
inline double GetDouble(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// Not inlined, like any per-structure routine called from many places.
__attribute__((noinline)) void HandDecodeInputOrder(CZEBInputOrderField* f, const char* w)
{
    // Offsets are the running sum of the earlier widths: BrokerID takes 11 bytes at 0, InvestorID
    // 13 at 11, InstrumentID starts at 24. IPAddress, 33 bytes at 282, ends at 315, which is the
    // minimum length HandReceive checks. Strings are copied as raw bytes with no terminator added.
    std::memcpy(f->BrokerID, w + 0, 11);
    std::memcpy(f->InvestorID, w + 11, 13);
    std::memcpy(f->InstrumentID, w + 24, 31);
    std::memcpy(f->OrderRef, w + 55, 13);
    std::memcpy(f->UserID, w + 68, 16);
    f->OrderPriceType = w[84];
    f->Direction = w[85];
    std::memcpy(f->CombOffsetFlag, w + 86, 5);
    std::memcpy(f->CombHedgeFlag, w + 91, 5);
    f->LimitPrice = GetDouble(w + 96);
    f->VolumeTotalOriginal = static_cast<int32_t>(Get32(w + 104));
    f->TimeCondition = w[108];
    std::memcpy(f->GTDDate, w + 109, 9);
    f->VolumeCondition = w[118];
    f->MinVolume = static_cast<int32_t>(Get32(w + 119));
    f->ContingentCondition = w[123];
    f->StopPrice = GetDouble(w + 124);
    f->ForceCloseReason = w[132];
    f->IsAutoSuspend = static_cast<int32_t>(Get32(w + 133));
    std::memcpy(f->BusinessUnit, w + 137, 21);
    f->RequestID = static_cast<int32_t>(Get32(w + 158));
    f->UserForceClose = static_cast<int32_t>(Get32(w + 162));
    f->IsSwapOrder = static_cast<int32_t>(Get32(w + 166));
    std::memcpy(f->ExchangeID, w + 170, 9);
    std::memcpy(f->InvestUnitID, w + 179, 17);
    std::memcpy(f->AccountID, w + 196, 13);
    std::memcpy(f->CurrencyID, w + 209, 4);
    std::memcpy(f->ClientID, w + 213, 11);
    std::memcpy(f->OldIPAddress, w + 224, 16);
    std::memcpy(f->MacAddress, w + 240, 21);
    std::memcpy(f->ComTradeID, w + 261, 21);
    std::memcpy(f->IPAddress, w + 282, 33);
}

__attribute__((noinline)) void HandDecodeRspInfo(CZEBRspInfoField* f, const char* w)
{
    // ErrorID takes 4 bytes and ErrorMsg 81, 85 in all, matching the len >= 85 check.
    f->ErrorID = static_cast<int32_t>(Get32(w));
    std::memcpy(f->ErrorMsg, w + 4, 81);
}

// The hand-written receiver: the same frame as the response handler (first
// response information, then every occurrence with its last flag), with the
// lengths checked, for this one TID.
__attribute__((noinline)) void HandReceive(CWEVOPackage* pPackage, CQuarnWevoUserSpi* pSpi)
{
    // The package's field region runs from p to end; each field is a 4-byte header (field ID, then
    // length, both big-endian) followed by that many bytes, and both passes below walk it the same
    // way.
    const char* p = pPackage->Address();
    const char* end = pPackage->GetEnd();
    CZEBRspInfoField rspInfo;
    CZEBRspInfoField* pRspInfo = nullptr;
    // The first pass stops at the first response-information field. If there is none, or it is
    // shorter than 85 bytes, pRspInfo stays null and the callback receives null.
    for (const char* q = p; q + 4 <= end;) {
        uint16_t fid = Get16(q), len = Get16(q + 2);
        // A field whose stated length runs past the end stops the walk, so no read goes beyond
        // end.
        if (q + 4 + len > end)
            break;
        if (fid == FID_CZEBRspInfoField && len >= 85) {
            HandDecodeRspInfo(&rspInfo, q + 4);
            pRspInfo = &rspInfo;
            break;
        }
        q += 4 + len;
    }
    CZEBInputOrderField order;
    const char* current = nullptr;
    // Only the row delivered after the loop carries this chain flag; 'L' marks the package that
    // ends the answer.
    const bool last = pPackage->GetChain() == 'L';
    // Decoding lags one field behind: each order is delivered with false only when another order
    // follows it, so the final one can carry the chain flag. Ten rows give nine calls inside the
    // loop and one after it.
    for (const char* q = p; q + 4 <= end;) {
        uint16_t fid = Get16(q), len = Get16(q + 2);
        if (q + 4 + len > end)
            break;
        if (fid == FID_CZEBInputOrderField && len >= 315) {
            if (current != nullptr) {
                HandDecodeInputOrder(&order, current);
                pSpi->OnRspInputOrder(&order, pRspInfo, static_cast<int>(pPackage->GetRequestID()), false);
            }
            current = q + 4;
        }
        q += 4 + len;
    }
    if (current != nullptr) {
        HandDecodeInputOrder(&order, current);
        pSpi->OnRspInputOrder(&order, pRspInfo, static_cast<int>(pPackage->GetRequestID()), last);
    }
}

// Builds one response-information field followed by rows order fields. OrderRef is 1000+i, price
// 123.5+i and volume 3+i, so the rows differ.
void FillPackage(CWEVOPackage* package, int rows)
{
    package->AllocateMax(8000, 100);
    package->PreparePackage(TID_RspInputOrder, 'L', 0x11);
    package->SetRequestID(42);
    CZEBRspInfoField rspInfo;
    std::memset(&rspInfo, 0, sizeof(rspInfo));
    std::strcpy(rspInfo.ErrorMsg, "ok");
    package->AddStruct(&g_CZEBRspInfoFieldDescribe, &rspInfo);
    for (int i = 0; i < rows; ++i) {
        CZEBInputOrderField order;
        std::memset(&order, 0, sizeof(order));
        std::strcpy(order.BrokerID, "9999");
        std::strcpy(order.InvestorID, "00012345");
        std::strcpy(order.InstrumentID, "IO2412-C-3900");
        std::snprintf(order.OrderRef, sizeof(order.OrderRef), "%d", 1000 + i);
        order.Direction = '0';
        order.LimitPrice = 123.5 + i;
        order.VolumeTotalOriginal = 3 + i;
        std::strcpy(order.IPAddress, "127.0.0.1");
        package->AddStruct(&g_CZEBInputOrderFieldDescribe, &order);
    }
}

// Fastest CPU time per benchmark, keyed by name without the repetition suffix, for example
// "BM_Dispatch/10". CRatioReporter fills it while the benchmarks run, and main reads it
// afterwards.
std::map<std::string, double> g_Times;

void BM_Dispatch(benchmark::State& state)
{
    // The API object, callback and package are built once, outside the timed loop, so each
    // iteration measures only the dispatch of the same package.
    CQuarnWevoUserApiImpl api;
    CCountingSpi spi;
    api.RegisterSpi(&spi);
    CWEVOPackage package;
    FillPackage(&package, static_cast<int>(state.range(0)));
    for (auto _ : state)
        api.DispatchResponse(&package, 1);
    // Using the sum after the loop keeps the callback's work from being discarded.
    benchmark::DoNotOptimize(spi.m_nSum);
}

void BM_HandWritten(benchmark::State& state)
{
    CCountingSpi spi;
    CWEVOPackage package;
    FillPackage(&package, static_cast<int>(state.range(0)));
    for (auto _ : state)
        HandReceive(&package, &spi);
    benchmark::DoNotOptimize(spi.m_nSum);
}

// For reference: the same decode through the descriptors, written out for
// this one TID (no table, no thunk): what the field codec alone costs.
void BM_DescriptorDecode(benchmark::State& state)
{
    CCountingSpi spi;
    CWEVOPackage package;
    FillPackage(&package, static_cast<int>(state.range(0)));
    // Each iteration decodes the response information once, then iterates the order fields through
    // the descriptor filter. Here last is true when the iterator has nothing after the current
    // row, whereas HandReceive uses the package's chain flag.
    for (auto _ : state) {
        CZEBRspInfoField rspInfo;
        CZEBRspInfoField* pRspInfo =
            package.GetSingleField(&g_CZEBRspInfoFieldDescribe, &rspInfo) > 0 ? &rspInfo : nullptr;
        CZEBInputOrderField order;
        CFieldSetIterator it;
        it.InitFiltered(package.Address(), package.GetEnd(), &g_CZEBInputOrderFieldDescribe);
        while (it.HasCurrent()) {
            it.Retrieve(&order);
            it.Next();
            spi.OnRspInputOrder(&order, pRspInfo, static_cast<int>(package.GetRequestID()), !it.HasCurrent());
        }
    }
    benchmark::DoNotOptimize(spi.m_nSum);
}

// Repeated, and the fastest repetition of each kept for the ratios, so that
// other load on the machine weighs less.
BENCHMARK(BM_Dispatch)->Arg(1)->Arg(10)->Repetitions(7);
BENCHMARK(BM_DescriptorDecode)->Arg(1)->Arg(10)->Repetitions(7);
BENCHMARK(BM_HandWritten)->Arg(1)->Arg(10)->Repetitions(7);

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only switches between the coloured and the plain tabular console format.
    explicit CRatioReporter(bool bColour) : ConsoleReporter(bColour ? OO_ColorTabular : OO_Tabular) {}

    // Called once per batch of runs. Aggregate rows (mean, median and so on) are skipped, and only
    // the minimum of the per-repetition times is kept.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.run_name.str();
            // "BM_Dispatch/10/repeats:7" becomes "BM_Dispatch/10", so all seven repetitions update
            // one entry.
            name = name.substr(0, name.find("/repeats:"));
            double t = run.GetAdjustedCPUTime();
            if (g_Times.count(name) == 0 || t < g_Times[name])
                g_Times[name] = t;
        }
        // Forwards the runs so the usual table is still printed.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_dispatch_bench [--benchmark_...]\n"
                     "Dispatch of a received order-insert response (one row and ten) through the generated\n"
                     "dispatcher and descriptors to the callback, against a hand-written receiver of the same\n"
                     "package (CPU time, fastest of seven repetitions); target: within 2x. Google Benchmark's\n"
                     "flags apply (--benchmark_filter=REGEX, --benchmark_color=yes|no, ...).\n",
                     0, true);
    BenchSay("dispatching order-insert responses through the dispatcher and by hand");
    // The colour choice reads argv before benchmark::Initialize removes the benchmark flags it
    // recognizes, and defaults to colour when standard output is a terminal.
    CRatioReporter reporter(BenchUseColour(argc, argv, isatty(STDOUT_FILENO) != 0));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by --benchmark_filter has no entry, and operator[] then yields 0, so
    // that row's ratio is skipped. For example, 300 ns dispatched against 200 ns by hand gives
    // 1.50, within the target of 2.
    for (const char* rows : {"1", "10"}) {
        double dispatch = g_Times[std::string("BM_Dispatch/") + rows];
        double hand = g_Times[std::string("BM_HandWritten/") + rows];
        double codec = g_Times[std::string("BM_DescriptorDecode/") + rows];
        if (dispatch > 0 && hand > 0 && codec > 0)
            std::printf("rows %s: dispatch / hand-written = %.2f (target <= 2) %s; descriptor decode alone / "
                        "hand-written = %.2f\n",
                        rows, dispatch / hand, BenchVerdict(dispatch / hand <= 2.0), codec / hand);
    }
    benchmark::Shutdown();
    return 0;
}
