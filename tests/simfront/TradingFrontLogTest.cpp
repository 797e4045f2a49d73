// The simulated trading front logs every answer it sends in a "send" line,
// those the test trading front behind it makes too: the handshake, key
// verification, authentication and login answers (a refused login with its
// error), the logout's answer and the refusal of a request it does not
// serve. No password is in the log. Text a client sent is
// escaped (no line of its own, no terminal control), and a log nobody
// reads holds no request and no stop.

#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/StreamText.h"
#include "support/UnnamedTempFile.h"
#include "support/Wait.h"

#include "tools/simfront/CSimTradingFront.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The log's lines that hold the text.
std::vector<std::string> LinesWith(const std::string& log, const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The log of a front (users u1 and u2, passwords pass-1 and pass-2) while
// sessions(address, u1) runs, u1 logged in; read once the front stopped.
std::string LogWhile(const std::function<void(const std::string&, CSimFrontClient&)>& sessions)
{
    FILE* log = kqtest::UnnamedTempFile();
    if (log == nullptr)
        return "no log file";
    std::string text;
    {
        TSimFrontOptions options;
        options.users["u1"] = "pass-1";
        options.users["u2"] = "pass-2";
        CSimTradingFront front(options, log);
        EXPECT_TRUE(front.Start());
        CTempDir dir;
        [&] {
            CSimFrontClient u1(dir.Prefix(), front.GetAddress(), 0, "u1");
            ASSERT_TRUE(u1.Authenticate(1, 11));
            ASSERT_TRUE(u1.LogIn(1, "pass-1"));
            ASSERT_EQ(u1.Calls("OnRspUserLogin").back().RspInfo.ErrorID, 0);
            sessions(front.GetAddress(), u1);
        }();
        front.Stop();
        text = kqtest::StreamText(log);
    }
    fclose(log);
    return text;
}

} // namespace

TEST(TradingFrontLog, EveryAnswerSentHasASendLine)
{
    const std::string text = LogWhile([](const std::string& address, CSimFrontClient& u1) {
        // A query the front does not serve: refused in its own answer.
        CZEBQryExchangeField query;
        std::memset(&query, 0, sizeof(query));
        int rc = -3;
        ASSERT_TRUE(kqtest::WaitUntil([&] { return (rc = u1.Api()->ReqQryExchange(&query, 31)) != -3; }));
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(u1.WaitUntilLast("OnRspQryExchange"));

        CZEBUserLogoutField logout;
        std::memset(&logout, 0, sizeof(logout));
        std::strcpy(logout.BrokerID, "9999");
        std::strcpy(logout.UserID, "u1");
        ASSERT_EQ(u1.Api()->ReqUserLogout(&logout, 41), 0);
        ASSERT_TRUE(u1.WaitFor("OnRspUserLogout", 1));

        // Another session whose login is refused (a wrong password).
        CTempDir dir2;
        CSimFrontClient u2(dir2.Prefix(), address, 0, "u2");
        ASSERT_TRUE(u2.Authenticate(1, 21));
        ASSERT_TRUE(u2.LogIn(1, "wrong-pass"));
        ASSERT_EQ(u2.Calls("OnRspUserLogin").back().RspInfo.ErrorID, 3);
    });

    struct TExpected
    {
        const char* line; // the end of the line, after "send conn=N"
        size_t count;
    };
    const TExpected expected[] = {
        {" RspApiHandshake req=0 error=0", 2},
        {" RspVerifyApiKey req=0 error=0", 2},
        {" RspAuthenticate req=11 error=0", 1},
        {" RspAuthenticate req=21 error=0", 1},
        {" RspUserLogin req=1 error=0", 1},
        {" RspUserLogin req=1 error=3 invalid user or password", 1},
        {" TID=0x802B req=31 rows=0 packages=1 error=31 unsupported request", 1},
        {" RspUserLogout req=41", 1},
    };
    for (const TExpected& e : expected) {
        std::vector<std::string> lines = LinesWith(text, e.line);
        size_t sent = 0;
        for (const std::string& line : lines)
            sent += line.find(" send conn=") != std::string::npos && line.size() >= strlen(e.line) &&
                            line.compare(line.size() - strlen(e.line), strlen(e.line), e.line) == 0
                        ? 1
                        : 0;
        EXPECT_EQ(sent, e.count) << e.line << "\n" << text;
    }
    EXPECT_EQ(text.find("pass-"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong-pass"), std::string::npos) << text;
}

TEST(TradingFrontLog, TextAClientSentIsEscaped)
{
    const std::string text = LogWhile([](const std::string& address, CSimFrontClient& u1) {
        // An instrument that would start a line of its own and clear the
        // screen.
        CZEBQryInstrumentField query;
        std::memset(&query, 0, sizeof(query));
        std::strcpy(query.InstrumentID, "x\nlogin conn=9 user=r\x1b[2J\\");
        int rc = -3;
        ASSERT_TRUE(kqtest::WaitUntil([&] { return (rc = u1.Api()->ReqQryInstrument(&query, 31)) != -3; }));
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(u1.WaitFor("OnRspQryInstrument", 1));
        // A user name with a line break and a byte beyond ASCII.
        CTempDir dir2;
        CSimFrontClient u2(dir2.Prefix(), address, 0, "ev\nil\xff");
        ASSERT_TRUE(u2.Authenticate(1, 21));
        ASSERT_TRUE(u2.LogIn(1, "pass-2"));
    });
    EXPECT_NE(text.find(" instrument=x\\x0Alogin conn=9 user=r\\x1B[2J\\x5C\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" user=ev\\x0Ail\\xFF "), std::string::npos) << text;
    EXPECT_TRUE(LinesWith(text, "\nlogin conn=9").empty());
    for (unsigned char c : text)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " in\n" << text;
}

// A log on a pipe that is full and never read: the writer waits on it, the
// front's thread does not, so requests are served, and Stop ends.
TEST(TradingFrontLog, ALogNobodyReadsHoldsNoRequestAndNoStop)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Full to the last byte, then blocking as a standard output is.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0 || write(ends[1], "x", 1) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
    FILE* log = fdopen(ends[1], "w");
    ASSERT_NE(log, nullptr);
    {
        TSimFrontOptions options;
        options.users["u1"] = "pass-1";
        CSimTradingFront front(options, log);
        ASSERT_TRUE(front.Start());
        CTempDir dir;
        bool served = false;
        {
            CSimFrontClient u1(dir.Prefix(), front.GetAddress(), 0, "u1");
            served = u1.Authenticate(1, 11) && u1.LogIn(1, "pass-1") &&
                     u1.Calls("OnRspUserLogin").back().RspInfo.ErrorID == 0;
        }
        EXPECT_TRUE(served) << "the login waited on the log";
        kqtest::Gate stopped;
        std::thread stopper([&] {
            front.Stop();
            stopped.Open();
        });
        EXPECT_TRUE(stopped.Wait()) << "Stop waited on the log";
        // Let whatever still waits on the pipe go.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        char drain[4096];
        while (!stopped.IsOpen())
            if (read(ends[0], drain, sizeof(drain)) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopper.join();
    }
    fclose(log);
    close(ends[0]);
}
