// testfront: runs the test front until interrupted.
//
//   testfront [--ipv6] [--port N] [--plain|--zerorun] [--no-echo]
//             [--announce SECONDS] [--push TOPIC:RATE:COUNT[:TID[:BYTES]]]...
//   testfront --help   (the options explained, on standard output)
//
// It prints the address it listens on ("tcp://127.0.0.1:PORT") on the first
// line of standard output and serves until SIGINT or SIGTERM.

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestFront.h"
#include "userapi_se/UserMessageTids.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

const char kUsage[] = "usage: testfront [--ipv6] [--port N] [--plain|--zerorun] [--no-echo]\n"
                      "                 [--announce SECONDS] [--push TOPIC:RATE:COUNT[:TID[:BYTES]]]...\n"
                      "\n"
                      "Serves the front side of the session protocol on the loopback address and\n"
                      "prints the address it listens on (\"tcp://127.0.0.1:PORT\") on the first line;\n"
                      "runs until SIGINT or SIGTERM.\n"
                      "\n"
                      "  --ipv6              listen on ::1 instead of 127.0.0.1\n"
                      "  --port N            listen on port N (default: a free port the system picks)\n"
                      "  --plain             send every unit uncoded\n"
                      "  --zerorun           zero-run code every unit that gets shorter by it\n"
                      "                      (default: coded and plain units alternately)\n"
                      "  --no-echo           leave requests unanswered (by default each is answered\n"
                      "                      with its transaction id + 1, its fields echoed)\n"
                      "  --announce SECONDS  send this heartbeat interval to the client right after\n"
                      "                      accepting it (default: none)\n"
                      "  --push TOPIC:RATE:COUNT[:TID[:BYTES]]\n"
                      "                      publish COUNT packages on topic TOPIC at RATE per second,\n"
                      "                      with transaction id TID (hexadecimal, default F103) and\n"
                      "                      BYTES bytes of content (default 383, at most 4000);\n"
                      "                      may be given more than once\n"
                      "  --help              print this text and exit\n";

// A bad argument: the reason and where the usage is, on standard error.
int Usage(const std::string& problem)
{
    fprintf(stderr, "testfront: %s\ntestfront: run testfront --help for the usage\n", problem.c_str());
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    TTestFrontOptions options;
    struct TPushArg
    {
        unsigned topic;
        double rate;
        unsigned count;
        unsigned tid;
        unsigned bytes;
    };
    std::vector<TPushArg> pushes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--ipv6")
            options.ipv6 = true;
        else if (a == "--port" && i + 1 < argc)
            options.port = atoi(argv[++i]);
        else if (a == "--plain")
            options.compress = TTestFrontOptions::COMPRESS_PLAIN;
        else if (a == "--zerorun")
            options.compress = TTestFrontOptions::COMPRESS_ZERORUN;
        else if (a == "--no-echo")
            options.echoUnscripted = false;
        else if (a == "--announce" && i + 1 < argc)
            options.announceInterval = static_cast<uint32_t>(atoi(argv[++i]));
        else if (a == "--push" && i + 1 < argc) {
            TPushArg p{3, 10, 100, TID_RtnDepthMarketDataUpdate, 383};
            if (sscanf(argv[++i], "%u:%lf:%u:%x:%u", &p.topic, &p.rate, &p.count, &p.tid, &p.bytes) < 3 ||
                p.topic > 0xFFFF || p.bytes > 4000)
                return Usage("a push is TOPIC:RATE:COUNT[:TID[:BYTES]], TOPIC up to 65535, BYTES up to 4000");
            pushes.push_back(p);
        } else
            return Usage("unknown or incomplete option " + a);
    }
    CTestFront front(options);
    if (!front.Start()) {
        fprintf(stderr, "testfront: cannot listen on port %d: %s\n", options.port, front.GetStartError().c_str());
        return 1;
    }
    for (const TPushArg& p : pushes) {
        TTestPackage templ;
        templ.tid = p.tid;
        templ.Add(FID_CZEBDepthMarketDataField, std::string(p.bytes, '\0'));
        front.StartPush(static_cast<uint16_t>(p.topic), templ, p.rate, p.count);
    }
    printf("%s\n", front.GetAddress().c_str());
    fflush(stdout);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    while (!g_stop)
        usleep(100000);
    front.Stop();
    return 0;
}
