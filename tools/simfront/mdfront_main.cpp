// mdfront: the simulated market-data front, for trying a market-data
// application on one machine (loopback only).
//
//   mdfront [--port N] [--ipv6] [--interval MS] [--trading-day YYYYMMDD]
//   mdfront --help   (what it streams, its instruments, its output)
//
// It prints the address it listens on ("tcp://127.0.0.1:PORT") on the first
// line of standard output, then one line per subscription entry, and serves
// until SIGINT or SIGTERM.

#include "tools/CCommandLine.h"
#include "tools/simfront/CSimMdFront.h"
#include "tools/simfront/LocalTime.h"
#include "tools/simfront/RunUntilStopped.h"
#include "tools/simfront/SimFrontErrors.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
// The interval between updates that --interval takes.
const long long kShortestIntervalMs = 10;
const long long kLongestIntervalMs = 3600 * 1000;

std::string UsageText()
{
    const std::string refusal =
        std::to_string(simfront::kInstrumentNotFound.id) + " " + simfront::kInstrumentNotFound.message;
    return "usage: mdfront [--port N] [--ipv6] [--interval MS] [--trading-day YYYYMMDD]\n"
           "\n"
           "A simulated market-data front on 127.0.0.1 (or ::1 with --ipv6) for trying a\n"
           "market-data application. It answers the API handshake and any login (any\n"
           "user and password; the answer carries the trading day), and answers each\n"
           "subscription entry by entry, in the request's order: an instrument of the\n"
           "list below is subscribed; any other is refused with the error\n"
           "  " +
           refusal +
           "\n"
           "in the response information of its answer, and nothing is sent for it.\n"
           "\n"
           "For each instrument a connection subscribes it sends one full depth record\n"
           "(TID 0xF101: pre-settlement, limits at +/-10%, last price) at once, then every\n"
           "MS milliseconds an incremental update (TID 0xF103: update time, last match\n"
           "and best bid and ask one tick either side), until the connection unsubscribes\n"
           "the instrument or goes. The update time (with its milliseconds) is 09:30:00\n"
           "when the front starts plus the time passed since, past 10:00 and on; it\n"
           "stays at 23:59:59.999 after that, and never goes back. Subscriptions of specific instruments are answered\n"
           "the same way and stream nothing. Subscriptions belong to a connection: after\n"
           "a reconnection the application subscribes again (the library does not).\n"
           "\n"
           "A logout is answered and changes nothing. A request of a kind not named here\n"
           "is refused in its own answer (OnRspError where it has none; " +
           std::to_string(simfront::kUnsupportedRequest.id) + " " + simfront::kUnsupportedRequest.message +
           ") to its\n"
           "connection alone, with a line \"refuse conn=N TID=0x...\"; no package a client\n"
           "sends reaches any other client. Connections: as many as the process may\n"
           "open descriptors for; out of them, the front stops accepting for a moment\n"
           "and serves the open ones. A client that sends faster than the front answers\n"
           "waits: the front reads none of its requests while it holds more than " +
           std::to_string(CTestFront::ReadBound(TSimMdFrontOptions().maxQueuedBytes) / 1024) +
           " KB\nfor it. A client that leaves that unread (it takes none of it for " +
           std::to_string(TSimMdFrontOptions().unreadCutOffMs / 1000) +
           " s\nmeanwhile; one that reads at 1 KB/s or faster never does), or more than\n" +
           std::to_string(TSimMdFrontOptions().maxQueuedBytes / (1024 * 1024)) +
           " MB, is cut off, with a line \"cut off conn=N: ...\".\n"
           "\n"
           "Instruments (exchange, pre-settlement price, price tick):\n" +
           CSimMdFront::DescribeInstruments() +
           "\n"
           "  --port N            port to listen on, 0 to 65535 (default: any free port)\n"
           "  --ipv6              listen on ::1\n"
           "  --interval MS       milliseconds between updates, " +
           std::to_string(kShortestIntervalMs) + " to " + std::to_string(kLongestIntervalMs) +
           " (default 200)\n"
           "  --trading-day DAY   trading day of the login answers and the depth records,\n"
           "                      a day of the calendar as YYYYMMDD (default: today)\n"
           "  --help              this text\n"
           "\n"
           "Output: the first line is the front's address (\"tcp://127.0.0.1:PORT\" or\n"
           "\"tcp6://::1:PORT\"); then one line per subscription entry: \"subscribe ID\",\n"
           "\"unsubscribe ID\" (\"subscribe-specific ID\", \"unsubscribe-specific ID\" for\n"
           "specific instruments) or, for a refused one, \"refuse subscribe ID: " +
           refusal +
           "\".\n"
           "Text a client sent is written with every byte outside printable ASCII and\n"
           "every backslash as \\xNN; the log is written by a thread of its own, so a\n"
           "standard output nobody reads holds no request and no stop.\n";
}
} // namespace

int main(int argc, char** argv)
{
    const CCommandLine commandLine("mdfront");
    TSimMdFrontOptions options;
    options.tradingDay = simfront::Today();
    long intervalMs = 200;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        long long value = 0;
        if (a == "--help" || a == "-h") {
            fputs(UsageText().c_str(), stdout);
            return 0;
        } else if (a == "--ipv6")
            options.ipv6 = true;
        else if (a == "--port" && hasValue) {
            if (!CCommandLine::ReadNumber(argv[++i], 0, 65535, &value))
                return commandLine.Refuse("--port is a number from 0 to 65535");
            options.port = static_cast<int>(value);
        } else if (a == "--interval" && hasValue) {
            if (!CCommandLine::ReadNumber(argv[++i], kShortestIntervalMs, kLongestIntervalMs, &value))
                return commandLine.Refuse("--interval is a number of milliseconds from " +
                                          std::to_string(kShortestIntervalMs) + " to " +
                                          std::to_string(kLongestIntervalMs));
            intervalMs = static_cast<long>(value);
        } else if (a == "--trading-day" && hasValue) {
            options.tradingDay = argv[++i];
            if (!simfront::IsTradingDayText(options.tradingDay))
                return commandLine.Refuse("--trading-day is a day of the calendar, YYYYMMDD");
        } else
            return commandLine.Refuse("unknown or incomplete option " + a);
    }

    signal(SIGPIPE, SIG_IGN);
    CSimMdFront front(options);
    if (!front.Start()) {
        fprintf(stderr, "mdfront: cannot listen on port %d: %s\n", options.port, front.GetStartError().c_str());
        return 1;
    }
    printf("%s\n", front.GetAddress().c_str());
    fflush(stdout);
    fprintf(stderr, "mdfront: trading day %s, an update every %ld ms\n", options.tradingDay.c_str(), intervalMs);

    simfront::RunUntilStopped(static_cast<int>(intervalMs), [&front] { front.Tick(); });
    front.Stop();
    return 0;
}
