// The simulated trading front logs every answer it sends in a "send" line,
// those the test trading front behind it makes too: the handshake, key
// verification, authentication and login answers (a refused login with its
// error), the logout's answer and the echo of a request it has no answer
// of its own for. No password is in the log.

#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/StreamText.h"
#include "support/Wait.h"

#include "tools/simfront/CSimTradingFront.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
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

} // namespace

TEST(TradingFrontLog, EveryAnswerSentHasASendLine)
{
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    std::string text;
    {
        TSimFrontOptions options;
        options.users["u1"] = "pass-1";
        options.users["u2"] = "pass-2";
        CSimTradingFront front(options, log);
        ASSERT_TRUE(front.Start());
        CTempDir dir1;
        CTempDir dir2;
        {
            CSimFrontClient u1(dir1.Prefix(), front.GetAddress(), 0, "u1");
            ASSERT_TRUE(u1.Authenticate(1, 11));
            ASSERT_TRUE(u1.LogIn(1, "pass-1"));
            ASSERT_EQ(u1.Calls("OnRspUserLogin").back().RspInfo.ErrorID, 0);

            // A query the front does not serve: refused.
            CZEBQryExchangeField query;
            std::memset(&query, 0, sizeof(query));
            int rc = -3;
            ASSERT_TRUE(kqtest::WaitUntil([&] { return (rc = u1.Api()->ReqQryExchange(&query, 31)) != -3; }));
            ASSERT_EQ(rc, 0);
            ASSERT_TRUE(u1.WaitFor("OnRspError", 1));

            CZEBUserLogoutField logout;
            std::memset(&logout, 0, sizeof(logout));
            std::strcpy(logout.BrokerID, "9999");
            std::strcpy(logout.UserID, "u1");
            ASSERT_EQ(u1.Api()->ReqUserLogout(&logout, 41), 0);
            ASSERT_TRUE(u1.WaitFor("OnRspUserLogout", 1));

            // Another session whose login is refused (a wrong password).
            CSimFrontClient u2(dir2.Prefix(), front.GetAddress(), 0, "u2");
            ASSERT_TRUE(u2.Authenticate(1, 21));
            ASSERT_TRUE(u2.LogIn(1, "wrong-pass"));
            ASSERT_EQ(u2.Calls("OnRspUserLogin").back().RspInfo.ErrorID, 3);
        }
        front.Stop();
        text = kqtest::StreamText(log);
    }
    fclose(log);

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
        {" TID=0x1 req=31 rows=0 packages=1 error=31 unsupported request", 1},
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
