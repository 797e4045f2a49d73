// The words the example applications print next to the codes they receive:
// every code the libraries deliver has words of its own, and any other code
// gets the fallback words.

#include "examples/ExampleWords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ExampleWords, RequestResults)
{
    EXPECT_EQ(std::string(kqexample::RequestResultText(0)), "sent");
    std::set<std::string> seen;
    for (int code : {-1, -2, -3, -5}) {
        std::string words = kqexample::RequestResultText(code);
        EXPECT_NE(words, "not sent") << code;
        EXPECT_TRUE(seen.insert(words).second) << code;
        // The throttle's two codes say so, and only they count as throttled.
        EXPECT_EQ(words.find("throttled") == 0, code == -2 || code == -3) << code;
        EXPECT_EQ(kqexample::IsThrottled(code), code == -2 || code == -3) << code;
    }
    EXPECT_EQ(std::string(kqexample::RequestResultText(-4)), "not sent");
    EXPECT_EQ(std::string(kqexample::RequestResultText(1)), "unexpected result");
    EXPECT_FALSE(kqexample::IsThrottled(0));
}

TEST(ExampleWords, OrderStatusAndDirection)
{
    std::set<std::string> seen;
    for (char status = '0'; status <= '5'; ++status) {
        std::string words = kqexample::OrderStatusText(status);
        EXPECT_NE(words, "unknown status") << status;
        EXPECT_TRUE(seen.insert(words).second) << status;
    }
    EXPECT_EQ(std::string(kqexample::OrderStatusText('0')), "all traded");
    EXPECT_EQ(std::string(kqexample::OrderStatusText('5')), "cancelled");
    EXPECT_EQ(std::string(kqexample::OrderStatusText('a')), "unknown status");
    EXPECT_EQ(std::string(kqexample::OrderStatusText('\0')), "unknown status");
    EXPECT_EQ(std::string(kqexample::DirectionText('0')), "buy");
    EXPECT_EQ(std::string(kqexample::DirectionText('1')), "sell");
    EXPECT_EQ(std::string(kqexample::DirectionText('2')), "unknown direction");
}

TEST(ExampleWords, AppTypes)
{
    std::set<std::string> seen;
    for (char type = '1'; type <= '4'; ++type) {
        std::string words = kqexample::AppTypeText(type);
        EXPECT_EQ(words.find("unknown"), std::string::npos) << type;
        EXPECT_TRUE(seen.insert(words).second) << type;
    }
    // Any other type acts as '4': nothing is sent, and the words say both.
    for (char type : {'0', '5', 'a', '\0'}) {
        std::string words = kqexample::AppTypeText(type);
        EXPECT_EQ(words.find("unknown"), 0u) << type;
        EXPECT_NE(words.find(kqexample::AppTypeText('4')), std::string::npos) << type;
    }
}

TEST(ExampleWords, DisconnectReasons)
{
    std::set<std::string> seen;
    for (int reason : {0, 0x1001, 0x1002, 0x2001, 0x2002, 0x2003, 0xA001, 0xA002}) {
        std::string words = kqexample::DisconnectReasonText(reason);
        EXPECT_NE(words, "unknown reason") << std::hex << reason;
        EXPECT_TRUE(seen.insert(words).second) << std::hex << reason;
    }
    EXPECT_EQ(std::string(kqexample::DisconnectReasonText(0x2001)), "heartbeat time-out");
    EXPECT_EQ(std::string(kqexample::DisconnectReasonText(0x1003)), "unknown reason");
}

} // namespace
