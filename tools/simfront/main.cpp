// simfront: the simulated trading front, for trying an application on one
// machine (loopback only).
//
//   simfront --user NAME:PASSWORD [--user ...] [--port N] [--ipv6]
//            [--trading-day YYYYMMDD] [--broker ID] [--app-type 1|2|3|4]
//            [--journal FILE]
//
// It prints the address it listens on ("tcp://127.0.0.1:PORT") on the first
// line of standard output, then one line for every request it receives and
// every answer it sends, and serves until SIGINT or SIGTERM, or until a
// return cannot be written to its journal (exit status 1).

#include "tools/CCommandLine.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/simfront/LocalTime.h"
#include "tools/simfront/RunUntilStopped.h"
#include "tools/simfront/SimFrontCodes.h"
#include "tools/simfront/SimFrontErrors.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
std::string UsageText(const TSimFrontOptions& options)
{
    return "usage: simfront --user NAME:PASSWORD [--user NAME:PASSWORD]... [--port N] [--ipv6]\n"
           "                [--trading-day YYYYMMDD] [--broker ID] [--app-type 1|2|3|4]\n"
           "                [--journal FILE]\n"
           "\n"
           "A simulated trading front on 127.0.0.1 (or ::1 with --ipv6) for trying a\n"
           "trading application: it authenticates clients, logs in the given users,\n"
           "accepts limit orders, order actions and quotes, sends order and trade\n"
           "returns on the private topic (a buy at or above the ask and a sell at or\n"
           "below the bid fill at once), and answers instrument, trading account,\n"
           "position, order and trade queries from a small data set.\n"
           "\n"
           "Sessions and users are kept apart, as a front keeps them. A connection\n"
           "gets the answers to its own requests only (the authentication answer\n"
           "too). The returns of an order or a quote go to the user logged in on\n"
           "the connection that placed it, on that user's own private topic: every\n"
           "session of that user gets them, no session of another user does. The\n"
           "error return of an order action goes to the user who sent it. An order\n"
           "action finds the orders of its own user only: another user's order is\n"
           "not found (25).\n"
           "\n"
           "Each login's answer gives the session a SessionID that no other session of\n"
           "the front had, nor one that the journal's orders carry. The session's orders\n"
           "and quotes carry it, and an order action names an order by OrderSysID or by\n"
           "OrderRef with that FrontID and SessionID (refused with 25 when the session\n"
           "named has no such order). A logout or a password change is answered with\n"
           "the request's own structure and changes nothing. A request of a kind the\n"
           "front does not serve is refused (31) in its own answer, to its connection\n"
           "alone: a query's on the query topic without a row, marked last, so the\n"
           "library takes the next query at once; OnRspError only for a package that\n"
           "has no answer of its own. No package a client sends reaches any other\n"
           "client.\n"
           "\n"
           "Connections: as many as the process may open descriptors for; out of them,\n"
           "the front stops accepting for a moment and serves the open ones. A client\n"
           "that sends faster than the front answers waits: the front reads none of its\n"
           "requests while it holds more than " +
           std::to_string(CTestFront::ReadBound(options.maxQueuedBytes) / 1024) +
           " KB of answers for it.\n"
           "A query's answer, of any size, is made as the client takes it: a client\n"
           "that reads gets it whole, and the answers to its later queries after its\n"
           "last row. The answers to its other requests (orders, order actions,\n"
           "quotes, logins, refusals with OnRspError) and its returns do not wait for\n"
           "the last row: they may come while the rows do.\n"
           "A client that leaves its answers unread (it takes none of them for " +
           std::to_string(options.unreadCutOffMs / 1000) +
           " s\n"
           "while the front has more for it), or more than " +
           std::to_string(options.maxQueuedBytes / (1024 * 1024)) +
           " MB of answers\n"
           "made, is cut off, with a log line that says which, what the client took\n"
           "and over how long, and what waits (\"cut off conn=N: ...\"); the rest of\n"
           "an answer to a client that leaves is dropped. What a client took is what\n"
           "its system acknowledged, which moves in steps of tens of KB: a client that\n"
           "reads at 1 KB/s or faster, steadily, is never cut off.\n"
           "\n"
           "It refuses what a front refuses, with the errors listed at the end: a\n"
           "refused order comes back in the answer and an error return, an order\n"
           "action that finds no resting order too, any other refusal in the answer\n"
           "(a request before a login has no user: its answer alone carries it). An\n"
           "error return goes through the journal as every return does: one the\n"
           "journal cannot take is not sent (32 below).\n"
           "\n" +
           CSimTradingFront::DescribeDataSet(options) +
           "\n"
           "Returns and restarts: each user's returns of a trading day are numbered\n"
           "from 1 on the user's private topic. A client resumes the topic of the user\n"
           "it logs in from its count (resume type 1), from the first return (0) or\n"
           "with new returns only (2). Started again with a later --trading-day, the\n"
           "front begins a new day and a client gets every return of it once (its\n"
           "library restarts its counts when the login answer brings another day).\n"
           "Started again on the same day with the same --journal, it reads its returns\n"
           "and its orders, trades, positions and account back and resumes each client\n"
           "where it stopped. Without a journal a restart on the same day loses the\n"
           "day's returns: a client whose count lies beyond the front's is resumed from\n"
           "the front's last return, and may miss returns made before it logs in.\n"
           "A journal of the same day written before each user had a private topic of\n"
           "its own (its returns name no user) is refused: the front does not start,\n"
           "says so and leaves the file as it is, since no client could be resumed from\n"
           "it exactly. Move such a file away, or start on a later --trading-day.\n"
           "\n"
           "The journal never destroys a file. The front does not start, says why (with\n"
           "the system's reason where there is one) and leaves the file as it is when\n"
           "FILE is not a journal (it does not begin with the journal's header), holds\n"
           "a damaged record (the line names the record and its offset), holds a\n"
           "return whose user is empty, holds an OrderSysID, TradeID, QuoteSysID,\n"
           "SequenceNo or SessionID of 2147483647 or more (no number of the front\n"
           "could follow it), or is in use by another front (each front locks its\n"
           "journal). A journal of another trading day is moved aside to\n"
           "FILE.DAY (FILE.DAY.N when that is taken), with a line saying where and how\n"
           "many returns it held, and a new one is started. A record cut short at the\n"
           "end (the front was stopped while writing it) is dropped, with a line, and\n"
           "so are the returns written with it: an order that fills at once (its\n"
           "queueing, trade and all-traded returns) is read back all or none. A header\n"
           "cut short (the start of the day's header and nothing more: its write did\n"
           "not finish) is started anew, with a line; the start of another day's\n"
           "header is refused, with a line that says so.\n"
           "Each return is in the journal before any client can see it. A return\n"
           "that cannot be written is sent to no one, the order, order action or\n"
           "quote that made it is refused in its answer alone (32, no error return),\n"
           "every request after it in OnRspError (32), and the front stops (exit\n"
           "status 1) with the system's reason and the number of returns the journal\n"
           "holds. A login, order or\n"
           "quote that would need a number of 2147483647 or more is refused (33) and\n"
           "leaves nothing in the journal, which the next start opens as before.\n"
           "\n"
           "  --user NAME:PASSWORD  a user that may log in (at least one; each once)\n"
           "  --port N              port to listen on, 0 to 65535 (default: any free port)\n"
           "  --ipv6                listen on ::1\n"
           "  --trading-day DAY     trading day of the login answers and the returns, a\n"
           "                        day of the calendar as YYYYMMDD (default: today)\n"
           "  --broker ID           the front's broker: of the trading account, and the\n"
           "                        only one authenticated and logged in (default 9999)\n"
           "  --app-type C          AppType of the authentication answers (default 1)\n"
           "  --journal FILE        keep the trading day's returns in FILE (one of another\n"
           "                        trading day is moved aside to FILE.DAY; one of the\n"
           "                        same day whose returns name no user is refused)\n"
           "  --help                this text\n"
           "\n"
           "Output: the first line is the front's address (\"tcp://127.0.0.1:PORT\" or\n"
           "\"tcp6://::1:PORT\"); every request and answer is logged after it, one line\n"
           "each (passwords and other secrets never are). Text a client sent is written\n"
           "with every byte outside printable ASCII and every backslash as \\xNN. The log\n"
           "is written by a thread of its own: a standard output nobody reads holds no\n"
           "request and no stop (up to 4 MiB of lines wait; beyond, lines are dropped\n"
           "and counted in a line).\n"
           "\n"
           "Refusals carry one of these error identifiers and messages (sent for):\n" +
           simfront::DescribeErrors() +
           "\n"
           "What it reads in requests and writes in answers and returns, by structure\n"
           "(where an application meets it), member and value:\n" +
           simfront::DescribeCodes();
}

} // namespace

int main(int argc, char** argv)
{
    const CCommandLine commandLine("simfront");
    TSimFrontOptions options;
    options.tradingDay = simfront::Today();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        long long value = 0;
        if (a == "--help" || a == "-h") {
            fputs(UsageText(options).c_str(), stdout);
            return 0;
        } else if (a == "--ipv6")
            options.ipv6 = true;
        else if (a == "--port" && hasValue) {
            if (!CCommandLine::ReadNumber(argv[++i], 0, 65535, &value))
                return commandLine.Refuse("--port is a number from 0 to 65535");
            options.port = static_cast<int>(value);
        } else if (a == "--user" && hasValue) {
            std::string v = argv[++i];
            size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0 || colon > 15 || v.size() - colon - 1 > 40)
                return commandLine.Refuse("--user is NAME:PASSWORD (name 1 to 15, password up to 40 characters)");
            if (!options.users.emplace(v.substr(0, colon), v.substr(colon + 1)).second)
                return commandLine.Refuse("--user " + v.substr(0, colon) + " is given twice");
            // Do not leave the password readable in the process's arguments.
            memset(argv[i] + colon + 1, '*', v.size() - colon - 1);
        } else if (a == "--trading-day" && hasValue) {
            options.tradingDay = argv[++i];
            if (!simfront::IsTradingDayText(options.tradingDay))
                return commandLine.Refuse("--trading-day is a day of the calendar, YYYYMMDD");
        } else if (a == "--broker" && hasValue) {
            options.brokerId = argv[++i];
            if (options.brokerId.empty() || options.brokerId.size() > 10)
                return commandLine.Refuse("--broker is 1 to 10 characters");
        } else if (a == "--journal" && hasValue) {
            options.journal = argv[++i];
            // Empty, it would be no journal at all, without a word.
            if (options.journal.empty())
                return commandLine.Refuse("--journal is a file's name, not empty");
        } else if (a == "--app-type" && hasValue) {
            std::string v = argv[++i];
            if (v.size() != 1 || v[0] < '1' || v[0] > '4')
                return commandLine.Refuse("--app-type is 1, 2, 3 or 4");
            options.appType = v[0];
        } else
            return commandLine.Refuse("unknown or incomplete option " + a);
    }
    if (options.users.empty())
        return commandLine.Refuse("give at least one --user");

    signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a journal write fail (with its reason)
    // instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    CSimTradingFront front(options);
    const bool started = front.Start();
    for (const std::string& notice : front.GetStartNotices())
        fprintf(stderr, "simfront: %s\n", notice.c_str());
    if (!started) {
        fprintf(stderr, "simfront: %s\n", front.GetStartProblem().c_str());
        return 1;
    }
    printf("%s\n", front.GetAddress().c_str());
    fflush(stdout);
    fprintf(stderr, "simfront: trading day %s, %zu user(s), app type %c\n", options.tradingDay.c_str(),
            options.users.size(), options.appType);
    if (!options.journal.empty())
        fprintf(stderr, "simfront: journal %s, %zu return(s) of the day read back\n", options.journal.c_str(),
                front.GetReplayedCount());

    std::string failure;
    simfront::RunUntilStopped(50, [&front, &failure] {
        failure = front.GetFailure();
        if (!failure.empty())
            simfront::StopRequested() = 1;
    });
    front.Stop();
    if (!failure.empty()) {
        fprintf(stderr, "simfront: %s: the front stops\n", failure.c_str());
        return 1;
    }
    fprintf(stderr, "simfront: stopped\n");
    return 0;
}
