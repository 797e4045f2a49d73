#include "network/CChannel.h"

#include <gtest/gtest.h>

namespace {

// A transport that counts the calls that reach it.
class CCountingChannel : public CChannel
{
public:
    CCountingChannel() : CChannel(CHANNEL_TYPE_DATAGRAM, 0) {}
    int reads = 0, writes = 0, disconnects = 0, checks = 0;
    bool checkAnswer = true;

protected:
    int ReadImp(int, char*) override { return ++reads; }
    int WriteImp(int length, const char*) override
    {
        ++writes;
        return length;
    }
    bool Available() override { return true; }
    bool DisconnectImp() override
    {
        ++disconnects;
        return false;
    }
    bool CheckConnectionImp() override
    {
        ++checks;
        return checkAnswer;
    }
};

TEST(Channel, OperationsReachTheTransportOnlyWhileConnected)
{
    CCountingChannel channel;
    char buffer[4];
    EXPECT_EQ(CHANNEL_TYPE_DATAGRAM, channel.GetType());
    EXPECT_EQ(0, channel.GetId()); // 0 is a valid descriptor
    EXPECT_STREQ("", channel.GetRemoteName());
    EXPECT_TRUE(channel.IsConnected());
    EXPECT_EQ(1, channel.Read(4, buffer));
    EXPECT_EQ(4, channel.Write(4, buffer));
    EXPECT_TRUE(channel.IsAvailable());
    EXPECT_TRUE(channel.CheckConnection());

    EXPECT_FALSE(channel.Disconnect());
    EXPECT_EQ(1, channel.disconnects);
    EXPECT_FALSE(channel.IsConnected());

    EXPECT_EQ(-1, channel.Read(4, buffer));
    EXPECT_EQ(-1, channel.Write(4, buffer));
    EXPECT_FALSE(channel.IsAvailable());
    EXPECT_FALSE(channel.CheckConnection());
    EXPECT_FALSE(channel.Disconnect());
    EXPECT_EQ(1, channel.reads);
    EXPECT_EQ(1, channel.writes);
    EXPECT_EQ(1, channel.checks);
    EXPECT_EQ(1, channel.disconnects); // never closed twice
}

TEST(Channel, FailedCheckLeavesTheConnectedState)
{
    CCountingChannel channel;
    channel.checkAnswer = false;
    EXPECT_FALSE(channel.CheckConnection());
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_FALSE(channel.Disconnect());
    EXPECT_EQ(0, channel.disconnects);
}

} // namespace
