#include "network/CSocketInit.h"

#include "platform/SocketApi.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

// g_SocketInit has run at load: the soft limit is at least 2048, or as high
// as the hard limit allows.
TEST(SocketInit, OpenFileLimitRaisedAtLoad)
{
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur != RLIM_INFINITY) {
        rlim_t expected = kSocketInitMaxFiles;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < expected)
            expected = limit.rlim_max;
        EXPECT_GE(limit.rlim_cur, expected);
    }
}

TEST(SocketInit, RaisesALowerLimit)
{
    EXPECT_EXIT(
        {
            struct rlimit limit;
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 256;
            setrlimit(RLIMIT_NOFILE, &limit);
            CSocketInit raise;
            getrlimit(RLIMIT_NOFILE, &limit);
            rlim_t expected = kSocketInitMaxFiles;
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < expected)
                expected = limit.rlim_max;
            _exit(limit.rlim_cur == expected ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SocketInit, NeverLowersTheLimit)
{
    struct rlimit before;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
    CSocketInit again;
    struct rlimit after;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &after));
    EXPECT_EQ(before.rlim_cur, after.rlim_cur);
}

// With standard input closed, a socket would otherwise get descriptor 0,
// which the reactor never polls.
TEST(SocketInit, NoSocketGetsDescriptorZero)
{
    EXPECT_EXIT(
        {
            close(0);
            CSocketInit init;
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            _exit(fd > 2 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

#else

// Whether a socket can be opened (Winsock started) in this process.
bool CanOpenASocket()
{
    int fd = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return false;
    CloseSocket(fd);
    return true;
}

// g_SocketInit has started Winsock at load: sockets open before any other
// start.
TEST(SocketInit, WinsockStartedAtLoad)
{
    EXPECT_TRUE(CanOpenASocket());
}

// Each object starts Winsock once more and stops it once: one that ends
// leaves the process's sockets working.
TEST(SocketInit, AnotherObjectThatEndsLeavesWinsockStarted)
{
    {
        CSocketInit again;
        EXPECT_TRUE(CanOpenASocket());
    }
    EXPECT_TRUE(CanOpenASocket());
}

#endif

} // namespace
