// The words the example applications print next to the codes they receive.

#include "examples/ExampleWords.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(ExampleWords, RequestResults)
{
    struct Case
    {
        int nResult;
        const char* pszWords;
        bool bThrottled;
    };
    const Case cases[] = {
        {0, "sent", false},
        {-1, "not sent: no session (not connected, not yet logged in, or the connection dropped)", false},
        {-2, "throttled: an earlier query is still unanswered", true},
        {-3, "throttled: the queries allowed in this second are used up", true},
        {-5, "not sent: the system-information record fails its check", false},
        {-4, "not sent", false},
        {1, "unexpected result", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(std::string(kqexample::RequestResultText(c.nResult)), c.pszWords) << c.nResult;
        EXPECT_EQ(kqexample::IsThrottled(c.nResult), c.bThrottled) << c.nResult;
    }
}

TEST(ExampleWords, OrderStatusAndDirection)
{
    const char* statuses[] = {"all traded", "part traded, rest queued", "part traded, rest not queued",
                              "queued, nothing traded", "not queued, nothing traded", "cancelled"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::string(kqexample::OrderStatusText(static_cast<char>('0' + i))), statuses[i]) << i;
    EXPECT_EQ(std::string(kqexample::OrderStatusText('a')), "unknown status");
    EXPECT_EQ(std::string(kqexample::OrderStatusText('\0')), "unknown status");
    EXPECT_EQ(std::string(kqexample::DirectionText('0')), "buy");
    EXPECT_EQ(std::string(kqexample::DirectionText('1')), "sell");
    EXPECT_EQ(std::string(kqexample::DirectionText('2')), "unknown direction");
}

TEST(ExampleWords, DisconnectReasons)
{
    struct Case
    {
        int nReason;
        const char* pszWords;
    };
    const Case cases[] = {
        {0, "closed by the library"},
        {0x1001, "read failure"},
        {0x1002, "write failure"},
        {0x2001, "heartbeat time-out"},
        {0x2002, "heartbeat could not be sent"},
        {0x2003, "malformed frame from the front"},
        {0xA001, "malformed package from the front"},
        {0xA002, "gap in a topic's sequence numbers"},
        {0x1003, "unknown reason"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(kqexample::DisconnectReasonText(c.nReason)), c.pszWords) << std::hex << c.nReason;
}

} // namespace
