#include "userapi_se/CQuarnWevoUserDialogFlow.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CQuarnWevoUserDialogFlowTest, PendingLimitCountsPackagesNotYetRead)
{
    CQuarnWevoUserDialogFlow flow;
    char package[24];
    memset(package, 'r', sizeof(package));
    for (int i = 0; i < CQuarnWevoUserDialogFlow::kMaxPending; ++i)
        ASSERT_EQ(flow.Append(package, sizeof(package)), i);
    EXPECT_EQ(flow.Append(package, sizeof(package)), -1);
    EXPECT_EQ(flow.GetCount(), CQuarnWevoUserDialogFlow::kMaxPending);

    // A read releases the package read: one more fits.
    char buffer[64];
    EXPECT_EQ(flow.Get(0, buffer, sizeof(buffer)), static_cast<int>(sizeof(package)));
    EXPECT_EQ(memcmp(buffer, package, sizeof(package)), 0);
    EXPECT_EQ(flow.Get(0, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(flow.Append(package, sizeof(package)), CQuarnWevoUserDialogFlow::kMaxPending);
    EXPECT_EQ(flow.Append(package, sizeof(package)), -1);
}

TEST(CQuarnWevoUserDialogFlowTest, ReadsInOrderAndCountsWithoutLock)
{
    CQuarnWevoUserDialogFlow flow;
    EXPECT_TRUE(flow.Truncate(0));
    EXPECT_EQ(flow.GetCount(), 0);
    for (int i = 0; i < 3; ++i)
    {
        char byte = static_cast<char>('a' + i);
        EXPECT_EQ(flow.Append(&byte, 1), i);
    }
    EXPECT_EQ(flow.GetCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        char byte = 0;
        EXPECT_EQ(flow.Get(i, &byte, 1), 1);
        EXPECT_EQ(byte, 'a' + i);
    }
}
