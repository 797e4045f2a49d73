// Market data through the user API object against the market-data test front.
// 1. Incremental depth updates (update time, last match and best price for
//    64 instruments) sent over TCP, merged into the depth-market-data
//    storage and delivered through OnRtnDepthMarketData: updates per
//    second. Baseline in the same run: a raw TCP reader of the same bytes
//    that only cuts them into units, reading 256 KB at a time (and, for
//    comparison, as much at a time as an XMP session reads). Target: the API
//    within 3x of the raw reader.
//    Each side is measured three times; the best rate of each counts.
// 2. Memory per stored record: the storage filled with records of distinct
//    instruments, heap growth per record.
// 3. An exchange rewrite (field 0x2440 naming another exchange) of one
//    record among 100,000: microseconds per update, which the API object
//    spends holding the storage mutex.

#include "bench/BenchArgs.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/CTestMdFront.h"
#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/md/DepthMarketDataMerge.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "xmpprotocol/CXMPSession.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
typedef std::chrono::steady_clock Clock;
const int kInstruments = 64;
const int kBatchUnits = 1024;
// What a session reads from its socket at a time (the XMP session's buffer).
const size_t kSessionReadSize = XMP_SESSION_READ_BUFFER;

class CBenchSpi : public CQuarnWevoUserSpi
{
public:
    void OnFrontConnected() override { m_connected = true; }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField*, int, bool) override { m_loggedIn = true; }
    void OnRtnDepthMarketData(CZEBDepthMarketDataField* record) override
    {
        m_checksum += record->Volume;
        m_updates.fetch_add(1, std::memory_order_release);
    }
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<long> m_updates{0};
    long m_checksum = 0;
};

bool Wait(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// kBatchUnits update units, the instruments in turn.
std::string MakeBatch()
{
    std::vector<std::string> units;
    for (int i = 0; i < kInstruments; ++i) {
        CZEBMarketDataUpdateTimeField time;
        memset(&time, 0, sizeof(time));
        snprintf(time.InstrumentID, sizeof(time.InstrumentID), "IO2412-C-%d", 4000 + i * 50);
        strcpy(time.ExchangeID, "CFFEX");
        strcpy(time.UpdateTime, "10:15:00");
        time.UpdateMillisec = 500;
        strcpy(time.ActionDay, "20241210");
        CZEBMarketDataLastMatchField last;
        memset(&last, 0, sizeof(last));
        last.LastPrice = 120.5 + i;
        last.Volume = 1000 + i;
        last.Turnover = 1.0e6;
        last.OpenInterest = 5000;
        last.BigVolume = 1000 + i;
        CZEBMarketDataBestPriceField best;
        memset(&best, 0, sizeof(best));
        best.BidPrice1 = 120.4 + i;
        best.BidVolume1 = 10;
        best.AskPrice1 = 120.6 + i;
        best.AskVolume1 = 12;
        TTestPackage package = CTestMdFront::DepthUpdatePackage(
            time, {{&g_CZEBMarketDataLastMatchFieldDescribe, &last}, {&g_CZEBMarketDataBestPriceFieldDescribe, &best}});
        units.push_back(
            CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(package), CTestFrontCodec::METHOD_PLAIN));
    }
    std::string batch;
    for (int i = 0; i < kBatchUnits; ++i)
        batch += units[static_cast<size_t>(i % kInstruments)];
    return batch;
}

// Updates per second through the API object; 0 on failure.
double ApiUpdatesPerSecond(const std::string& batch, int batches, const std::string& flowPath)
{
    CTestMdFront front;
    if (!front.Start())
        return 0;
    CBenchSpi spi;
    CQuarnWevoUserApi* api = CreateWevoUserApi(flowPath.c_str(), false, false);
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->Init();
    double rate = 0;
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.UserID, "bench");
    if (Wait(spi.m_connected) && api->ReqUserLogin(&login, 1) == 0 && Wait(spi.m_loggedIn)) {
        long total = static_cast<long>(batches) * kBatchUnits;
        auto t0 = Clock::now();
        for (int b = 0; b < batches; ++b) {
            // At most four batches in flight.
            while (spi.m_updates.load(std::memory_order_acquire) < static_cast<long>(b - 4) * kBatchUnits)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            front.GetFront()->SendRawToAll(batch);
        }
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (spi.m_updates.load(std::memory_order_acquire) < total && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (spi.m_updates.load() >= total)
            rate = total / seconds;
    }
    api->Release();
    front.Stop();
    return rate;
}

// Units per second cut from the same bytes by a raw loopback TCP reader that
// reads up to readSize bytes at a time.
double RawUnitsPerSecond(const std::string& batch, int batches, size_t readSize)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    std::thread writer([&] {
        int fd = accept(listener, nullptr, nullptr);
        for (int b = 0; b < batches; ++b) {
            size_t done = 0;
            while (done < batch.size()) {
                ssize_t n = send(fd, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
        }
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    std::vector<char> buffer(readSize + 8192);
    size_t have = 0;
    long units = 0;
    long total = static_cast<long>(batches) * kBatchUnits;
    auto t0 = Clock::now();
    while (units < total) {
        ssize_t n = recv(fd, buffer.data() + have, std::min(readSize, buffer.size() - have), 0);
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        size_t at = 0;
        while (have - at >= CTestFrontCodec::kXmpHeaderSize) {
            size_t unit = CTestFrontCodec::kXmpHeaderSize + static_cast<uint8_t>(buffer[at + 1]) +
                          CTestFrontCodec::GetU16(&buffer[at + 2]);
            if (have - at < unit)
                break;
            at += unit;
            ++units;
        }
        memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    close(fd);
    close(listener);
    return units >= total ? total / seconds : 0;
}

// Nanoseconds per update of the merge alone (decode, look up, write), on
// the WEVO packages of the batch, without the network and session layers.
// The packages are what the receive path hands on: windows onto the fields
// of each unit in the bytes read, one unit after the other.
double MergeNanosPerUpdate(const std::string& batch, int rounds)
{
    std::vector<char> bytes(batch.begin(), batch.end());
    std::vector<std::pair<size_t, size_t>> windows;
    size_t at = 0;
    while (at + CTestFrontCodec::kXmpHeaderSize + 2 + CTestFrontCodec::kWevoHeaderSize <= batch.size()) {
        size_t unit = CTestFrontCodec::kXmpHeaderSize + CTestFrontCodec::GetU16(&batch[at + 2]);
        size_t fields = at + CTestFrontCodec::kXmpHeaderSize + 2 + CTestFrontCodec::kWevoHeaderSize;
        windows.emplace_back(fields, at + unit - fields);
        at += unit;
    }
    CWEVOPackage package;
    CQuarnTopicDepthMarketDataStorage storage;
    long checksum = 0;
    // The best of five slices of the rounds, against the noise of a shared
    // machine.
    double best = 0;
    for (int slice = 0; slice < 5; ++slice) {
        auto t0 = Clock::now();
        for (int r = 0; r < std::max(1, rounds / 5); ++r)
            for (const std::pair<size_t, size_t>& window : windows) {
                package.SetData(&bytes[window.first], static_cast<int>(window.second));
                checksum += MergeDepthMarketDataUpdate(storage, package)->Volume;
            }
        double nanos = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                       (static_cast<double>(std::max(1, rounds / 5)) * windows.size());
        best = slice == 0 ? nanos : std::min(best, nanos);
    }
    return checksum != 0 ? best : 0;
}

double BytesPerStoredRecord(int records)
{
    struct mallinfo2 before = mallinfo2();
    CQuarnTopicDepthMarketDataStorage* storage = new CQuarnTopicDepthMarketDataStorage();
    CZEBDepthMarketDataField record;
    memset(&record, 0, sizeof(record));
    strcpy(record.ExchangeID, "SSE");
    for (int i = 0; i < records; ++i) {
        snprintf(record.InstrumentID, sizeof(record.InstrumentID), "%08d", 10000000 + i);
        StoreFullDepthMarketData(*storage, record);
    }
    struct mallinfo2 after = mallinfo2();
    // Blocks in use from the heap and from their own mappings (large ones).
    double perRecord =
        (static_cast<double>(after.uordblks + after.hblkhd) - static_cast<double>(before.uordblks + before.hblkhd)) /
        records;
    delete storage;
    return perRecord;
}
// One update package: the update time of the instrument under `from`, and
// the exchange field naming `to`.
CWEVOPackage* ExchangeRewrite(const char* instrument, const char* from, const char* to)
{
    CZEBMarketDataUpdateTimeField time;
    memset(&time, 0, sizeof(time));
    snprintf(time.InstrumentID, sizeof(time.InstrumentID), "%s", instrument);
    snprintf(time.ExchangeID, sizeof(time.ExchangeID), "%s", from);
    strcpy(time.UpdateTime, "10:15:00");
    CZEBMarketDataExchangeField exchange;
    memset(&exchange, 0, sizeof(exchange));
    snprintf(exchange.ExchangeID, sizeof(exchange.ExchangeID), "%s", to);
    CWEVOPackage* package = new CWEVOPackage();
    package->AllocateMax(4096, 100);
    package->PreparePackage(0xF103, 'L', WEVO_VERSION);
    package->AddStruct(&g_CZEBMarketDataUpdateTimeFieldDescribe, &time);
    package->AddStruct(&g_CZEBMarketDataExchangeFieldDescribe, &exchange);
    return package;
}

// Microseconds per exchange rewrite of one record among `records`: the
// first instruments move to another exchange and back, in turn.
double RewriteMicros(int records, int rewrites)
{
    CQuarnTopicDepthMarketDataStorage storage;
    CZEBDepthMarketDataField record;
    memset(&record, 0, sizeof(record));
    strcpy(record.ExchangeID, "SSE");
    for (int i = 0; i < records; ++i) {
        snprintf(record.InstrumentID, sizeof(record.InstrumentID), "%08d", 10000000 + i);
        StoreFullDepthMarketData(storage, record);
    }
    const int kMoved = 16;
    std::vector<CWEVOPackage*> away, back;
    for (int i = 0; i < kMoved; ++i) {
        char instrument[16];
        snprintf(instrument, sizeof(instrument), "%08d", 10000000 + i * (records / kMoved));
        away.push_back(ExchangeRewrite(instrument, "SSE", "SZSE"));
        back.push_back(ExchangeRewrite(instrument, "SZSE", "SSE"));
    }
    long moved = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < rewrites; ++r) {
        std::vector<CWEVOPackage*>& turn = (r / kMoved) % 2 == 0 ? away : back;
        moved += MergeDepthMarketDataUpdate(storage, *turn[static_cast<size_t>(r % kMoved)])->ExchangeID[1] == 'Z';
    }
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    for (size_t i = 0; i < away.size(); ++i) {
        delete away[i];
        delete back[i];
    }
    // Every rewrite of the first turn of each pair names SZSE.
    return moved == (rewrites / (2 * kMoved)) * kMoved ? micros / rewrites : 0;
}
} // namespace

int main(int argc, char** argv)
{
    BenchCommandLine(argc, argv,
                     "usage: bench_md_bench [BATCHES]\n"
                     "Market data through the user API object: incremental depth updates over TCP (BATCHES\n"
                     "of 1024, default 200) merged and delivered, against a raw reader of the same bytes\n"
                     "(target: within 3x; best of three runs each); heap per stored record; an exchange\n"
                     "rewrite of one record among 100,000. KQ_MERGE_ROUNDS and KQ_REWRITES set the rounds of\n"
                     "the last two.\n",
                     1);
    int batches = argc > 1 ? atoi(argv[1]) : 200;
    BenchSay(("streaming " + std::to_string(batches * kBatchUnits) +
              " depth updates to the API object and to a raw reader, three runs each")
                 .c_str());
    char dir[] = "/tmp/kqmdbench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    std::string batch = MakeBatch();
    // The best of three runs of each, against the noise of a shared machine.
    double api = 0, raw = 0, rawSessionReads = 0;
    for (int run = 0; run < 3; ++run) {
        api = std::max(api, ApiUpdatesPerSecond(batch, batches, std::string(dir) + "/run" + std::to_string(run)));
        raw = std::max(raw, RawUnitsPerSecond(batch, batches, 1 << 18));
        rawSessionReads = std::max(rawSessionReads, RawUnitsPerSecond(batch, batches, kSessionReadSize));
    }
    if (api <= 0 || raw <= 0) {
        fprintf(stderr, "market-data benchmark failed (api %.0f/s, raw %.0f/s)\n", api, raw);
        return 1;
    }
    printf("incremental depth updates over TCP, %d updates of %zu bytes on the wire\n", batches * kBatchUnits,
           batch.size() / kBatchUnits);
    printf("  merged and delivered by the API object: %12.0f updates/s\n", api);
    printf("  raw reader of the same bytes:           %12.0f units/s\n", raw);
    printf("  ratio raw / API: %.2f (target <= 3.00) %s\n", raw / api, BenchVerdict(raw / api <= 3.0));
    printf("  raw reader reading %d bytes a time, as a session does: %12.0f units/s, ratio %.2f\n",
           static_cast<int>(kSessionReadSize), rawSessionReads, rawSessionReads / api);
    printf("  the merge alone: %.0f ns per update\n",
           MergeNanosPerUpdate(batch, getenv("KQ_MERGE_ROUNDS") ? atoi(getenv("KQ_MERGE_ROUNDS")) : 200));
    printf("depth-market-data storage: %zu bytes per record structure, %.1f bytes of heap per stored record\n",
           sizeof(CQuarnTopicDepthMarketDataField), BytesPerStoredRecord(100000));
    int rewrites = getenv("KQ_REWRITES") ? atoi(getenv("KQ_REWRITES")) : 64;
    printf("exchange rewrite of one record among 100000: %.2f us per update\n", RewriteMicros(100000, rewrites));
    return 0;
}
