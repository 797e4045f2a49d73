// testfront: runs the test front until interrupted.
//
//   testfront [--ipv6] [--port N] [--plain|--zerorun] [--no-echo]
//             [--announce SECONDS] [--push TOPIC:RATE:COUNT[:TID[:BYTES]]]...
//   testfront --help   (the options explained, on standard output)
//
// It prints the address it listens on ("tcp://127.0.0.1:PORT") on the first
// line of standard output and serves until SIGINT or SIGTERM.

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/CCommandLine.h"
#include "tools/testfront/CTestFront.h"
#include "userapi_se/UserMessageTids.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Written only by OnSignal. The main loop polls it every 100 ms, and volatile sig_atomic_t is the
// type a handler may write.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

// Printed only for --help or -h. Refused options instead get their own message through
// CCommandLine::Refuse.
const char kUsage[] = "usage: testfront [--ipv6] [--port N] [--plain|--zerorun] [--no-echo]\n"
                      "                 [--announce SECONDS] [--push TOPIC:RATE:COUNT[:TID[:BYTES]]]...\n"
                      "\n"
                      "Serves the front side of the session protocol on the loopback address and\n"
                      "prints the address it listens on (\"tcp://127.0.0.1:PORT\") on the first line;\n"
                      "runs until SIGINT or SIGTERM.\n"
                      "\n"
                      "  --ipv6              listen on ::1 instead of 127.0.0.1\n"
                      "  --port N            listen on port N, 0 to 65535 (default: a free port the\n"
                      "                      system picks)\n"
                      "  --plain             send every unit uncoded\n"
                      "  --zerorun           zero-run code every unit that gets shorter by it\n"
                      "                      (not with --plain; default: coded and plain units\n"
                      "                      alternately)\n"
                      "  --no-echo           leave requests unanswered (by default each is answered\n"
                      "                      with its transaction id + 1, its fields echoed)\n"
                      "  --announce SECONDS  send this heartbeat interval, 0 to 4294967295, to the\n"
                      "                      client right after accepting it (default: none)\n"
                      "  --push TOPIC:RATE:COUNT[:TID[:BYTES]]\n"
                      "                      publish COUNT packages on topic TOPIC (0 to 65535) at\n"
                      "                      RATE per second (a decimal number such as 2 or 0.5;\n"
                      "                      0: all at once), with transaction id TID\n"
                      "                      (hexadecimal, 0x before it or not; default F103) and\n"
                      "                      BYTES bytes of content (default 383, at most 4000);\n"
                      "                      may be given more than once\n"
                      "  --help              print this text and exit\n";

// A push's option: what to publish, how fast and how much.
struct TPushArg
{
    uint16_t topic;
    // Packages per second as read by ReadDecimal; 0 sends all COUNT packages at once.
    double rate;
    uint32_t count;
    uint32_t tid;
    // Size of the single zero-filled depth field in each pushed package, 0 to 4000.
    uint32_t bytes;
};

// TOPIC:RATE:COUNT[:TID[:BYTES]], each piece whole and within its range.
bool ReadPush(const std::string& text, TPushArg* push)
{
    // Splits on every colon and keeps empty pieces. For example, "7:0.5:10" gives three pieces,
    // and "7:0.5:10:" gives four with an empty last piece, which is handed to ReadNumber as it is.
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        pieces.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // Only TID and BYTES are optional, so three to five pieces are accepted.
    if (pieces.size() < 3 || pieces.size() > 5)
        return false;
    if (!CCommandLine::ReadDecimal(pieces[1].c_str(), &push->rate))
        return false;
    long long topic = 0;
    long long count = 0;
    // Defaults used when the fourth or fifth piece is missing. TID is read in base 16, the other
    // numbers in decimal.
    long long tid = TID_RtnDepthMarketDataUpdate;
    long long bytes = 383;
    if (!CCommandLine::ReadNumber(pieces[0].c_str(), 0, 0xFFFF, &topic) ||
        !CCommandLine::ReadNumber(pieces[2].c_str(), 0, 0xFFFFFFFF, &count) ||
        (pieces.size() > 3 && !CCommandLine::ReadNumber(pieces[3].c_str(), 0, 0xFFFFFFFF, &tid, 16)) ||
        (pieces.size() > 4 && !CCommandLine::ReadNumber(pieces[4].c_str(), 0, 4000, &bytes)))
        return false;
    // The ranges checked above make each narrowing cast exact; "7:0.5:10" ends as topic 7, rate
    // 0.5, count 10, the default tid and 383 bytes.
    push->topic = static_cast<uint16_t>(topic);
    push->count = static_cast<uint32_t>(count);
    push->tid = static_cast<uint32_t>(tid);
    push->bytes = static_cast<uint32_t>(bytes);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const CCommandLine commandLine("testfront");
    TTestFrontOptions options;
    std::vector<TPushArg> pushes;
    // Options that take a value match only when another argument follows; a trailing "--port"
    // falls through to the unknown-or-incomplete refusal.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        long long value = 0;
        // Help exits with status 0 as soon as it is reached, but an invalid option before it is
        // refused first.
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--ipv6")
            options.ipv6 = true;
        else if (a == "--port" && hasValue) {
            if (!CCommandLine::ReadNumber(argv[++i], 0, 65535, &value))
                return commandLine.Refuse("--port is a number from 0 to 65535");
            options.port = static_cast<int>(value);
        } else if (a == "--plain" || a == "--zerorun") {
            const TTestFrontOptions::ECompress compress =
                a == "--plain" ? TTestFrontOptions::COMPRESS_PLAIN : TTestFrontOptions::COMPRESS_ZERORUN;
            // Repeating the same choice is accepted; only a switch from one non-alternate mode to
            // the other is refused.
            if (options.compress != TTestFrontOptions::COMPRESS_ALTERNATE && options.compress != compress)
                return commandLine.Refuse("--plain and --zerorun exclude each other: give one of them");
            options.compress = compress;
        } else if (a == "--no-echo")
            options.echoUnscripted = false;
        else if (a == "--announce" && hasValue) {
            if (!CCommandLine::ReadNumber(argv[++i], 0, 0xFFFFFFFF, &value))
                return commandLine.Refuse("--announce is a number of seconds from 0 to 4294967295");
            options.announceInterval = static_cast<uint32_t>(value);
        } else if (a == "--push" && hasValue) {
            TPushArg p{};
            if (!ReadPush(argv[++i], &p))
                return commandLine.Refuse("--push is TOPIC:RATE:COUNT[:TID[:BYTES]]: TOPIC 0 to 65535, RATE a "
                                          "decimal number 0 or more (as 2 or 0.5), COUNT 0 to 4294967295, TID "
                                          "hexadecimal up to FFFFFFFF, BYTES 0 to 4000");
            pushes.push_back(p);
        } else
            return commandLine.Refuse("unknown or incomplete option " + a);
    }
    // Start must succeed before any push is scheduled. With --port 0 the error message shows port
    // 0, not the port the system would have picked.
    CTestFront front(options);
    if (!front.Start()) {
        fprintf(stderr, "testfront: cannot listen on port %d: %s\n", options.port, front.GetStartError().c_str());
        return 1;
    }
    for (const TPushArg& p : pushes) {
        // Each push publishes copies of this template: its transaction id and one depth field of
        // p.bytes zero bytes.
        TTestPackage templ;
        templ.tid = p.tid;
        templ.Add(FID_CZEBDepthMarketDataField, std::string(p.bytes, '\0'));
        front.StartPush(p.topic, templ, p.rate, p.count);
    }
    // The address is printed only after every push has started. The flush makes it reach a reading
    // parent at once, even when stdout is a pipe.
    printf("%s\n", front.GetAddress().c_str());
    fflush(stdout);
    // Handlers are installed after the address is printed, so a signal that arrives earlier gets
    // the default action.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    while (!g_stop)
        usleep(100000);
    // Reached only after a signal sets g_stop; Stop shuts the front down before exit status 0.
    front.Stop();
    return 0;
}
