// mdfront: the market-data test front on loopback, for the example program.
//
//   mdfront [--port N] [--interval MS]
//
// Prints its address ("tcp://127.0.0.1:PORT") on the first line, answers the
// handshake, any login and every subscription, and for each subscribed
// instrument sends one full depth record and then an incremental update
// (last match and best prices) every MS milliseconds (default 200), until
// SIGINT or SIGTERM. Logs one line per subscription.

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestMdFront.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

namespace
{
// Set only by OnSignal and polled once per interval by the main loop.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

const char kUsage[] = "usage: mdfront [--port N] [--interval MS]\n";

// The first width bytes of a field, cut at the first zero byte. For example, "AB1" followed by
// zeros in a 30-byte field gives "AB1".
std::string Text(const std::string& wire, size_t width)
{
    std::string text = wire.substr(0, width);
    return text.substr(0, text.find('\0'));
}
} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    int intervalMs = 200;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            fputs(kUsage, stdout);
            return 0;
        }
        // atoi gives 0 for text that is not a number, and no range is checked.
        if (a == "--port" && i + 1 < argc)
            port = atoi(argv[++i]);
        else if (a == "--interval" && i + 1 < argc)
            intervalMs = atoi(argv[++i]);
        else
        {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    // The interval is raised to at least 10 ms, so --interval 0 still sleeps between rounds.
    if (intervalMs < 10)
        intervalMs = 10;
    CTestMdFront front(port);
    if (!front.Start())
    {
        fprintf(stderr, "mdfront: cannot listen on port %d\n", port);
        return 1;
    }
    printf("%s\n", front.GetAddress().c_str());
    fflush(stdout);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);

    // Each instrument is announced and given a full record only once. seen counts the requests
    // already handled in the list GetRequests returns.
    std::set<std::string> instruments;
    size_t seen = 0;
    unsigned tick = 0;
    while (!g_stop)
    {
        usleep(static_cast<useconds_t>(intervalMs) * 1000);
        // Takes all requests with that transaction id; the inner loop skips the first seen of
        // them, which were handled in earlier rounds.
        std::vector<TTestPackage> requests = front.GetRequests(0x4401);
        for (; seen < requests.size(); ++seen)
        {
            for (const TTestField& field : requests[seen].fields)
            {
                // Each field's first 30 bytes are taken as an instrument; empty names and names
                // already subscribed are skipped.
                std::string id = Text(field.data, 30);
                if (id.empty() || !instruments.insert(id).second)
                    continue;
                printf("subscribe %s\n", id.c_str());
                fflush(stdout);
                // The one full depth record sent when an instrument is first subscribed; later
                // rounds send only incremental updates.
                CZEBDepthMarketDataField full;
                memset(&full, 0, sizeof(full));
                strcpy(full.TradingDay, "20240910");
                strncpy(full.InstrumentID, id.c_str(), sizeof(full.InstrumentID) - 1);
                strcpy(full.ExchangeID, "CFFEX");
                full.PreSettlementPrice = 100.0;
                full.UpperLimitPrice = 110.0;
                full.LowerLimitPrice = 90.0;
                full.LastPrice = 100.0;
                strcpy(full.UpdateTime, "09:30:00");
                strcpy(full.ActionDay, "20240910");
                front.SendDepthMarketData(full);
            }
        }
        // Every value in the updates is derived from tick. For example, at tick 75 the time is
        // "09:31:15", last price 103.0, volume 225, turnover 23175, bid 102.8 and ask 103.2.
        ++tick;
        for (const std::string& id : instruments)
        {
            CZEBMarketDataUpdateTimeField time;
            memset(&time, 0, sizeof(time));
            strncpy(time.InstrumentID, id.c_str(), sizeof(time.InstrumentID) - 1);
            strcpy(time.ExchangeID, "CFFEX");
            // The minutes run from 30 to 59 and repeat every 1800 ticks; the seconds repeat every
            // 60 ticks.
            snprintf(time.UpdateTime, sizeof(time.UpdateTime), "09:%02u:%02u", 30 + tick / 60 % 30, tick % 60);
            strcpy(time.ActionDay, "20240910");
            CZEBMarketDataLastMatchField last;
            memset(&last, 0, sizeof(last));
            // The price rises in steps of 0.2 from 100.0 to 103.8 over 20 ticks, then starts again
            // at 100.0.
            last.LastPrice = 100.0 + (tick % 20) * 0.2;
            last.Volume = static_cast<int32_t>(tick * 3);
            last.BigVolume = tick * 3;
            last.Turnover = last.LastPrice * last.Volume;
            CZEBMarketDataBestPriceField best;
            memset(&best, 0, sizeof(best));
            best.BidPrice1 = last.LastPrice - 0.2;
            best.BidVolume1 = 5;
            best.AskPrice1 = last.LastPrice + 0.2;
            best.AskVolume1 = 7;
            // Each descriptor is paired with the structure it packs, and both incremental fields
            // go out in one update per instrument per round.
            front.SendDepthUpdate(time, {{&g_CZEBMarketDataLastMatchFieldDescribe, &last},
                                         {&g_CZEBMarketDataBestPriceFieldDescribe, &best}});
        }
    }
    front.Stop();
    return 0;
}
