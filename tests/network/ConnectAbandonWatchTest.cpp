// Every wait of a connect step (the TCP connect, the TLS handshake, the
// SOCKS negotiation) ends at once when the connect round watching it is
// abandoned, whatever its own time-out: the abandon signal is waited on
// beside the step's socket on both systems.

#include "network/CChannel.h"
#include "network/CConnectAbandonWatch.h"
#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "platform/CWakeUpSignal.h"
#include "socksnetwork/SocksNegotiation.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <thread>

using kqtest::CLoopbackListener;

namespace {

// Far beyond the kit's wait cap: a step that waited for its own time-out
// fails the test rather than pass late.
const int kLongStepMs = 60000;

// A socket connected to the listener (which never answers), non-blocking.
int ConnectedTo(CLoopbackListener& listener)
{
    struct sockaddr_storage address;
    socklen_t length = kqtest::LoopbackAddress(false, listener.Port(), &address);
    int s = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0)
        return -1;
    if (connect(s, reinterpret_cast<struct sockaddr*>(&address), length) != 0 || !SocketSetNonBlocking(s)) {
        CloseSocket(s);
        return -1;
    }
    return s;
}

struct TStep
{
    const char* name;
    // The listener's kind: what the step meets at the peer.
    CLoopbackListener::TKind peer;
    // Runs the step against the listener; true when it failed (as an
    // abandoned step must).
    bool (*failed)(CLoopbackListener& listener);
};

void PrintTo(const TStep& step, std::ostream* os)
{
    *os << step.name;
}

bool TcpConnectFails(CLoopbackListener& listener)
{
    struct sockaddr_storage address;
    socklen_t length = kqtest::LoopbackAddress(false, listener.Port(), &address);
    int s = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0 || !SocketSetNonBlocking(s))
        return false;
    TConnectResult result = ConnectAndWait(s, reinterpret_cast<struct sockaddr*>(&address), length, kLongStepMs);
    CloseSocket(s);
    return result == CONNECT_FAILED;
}

bool TlsHandshakeFails(CLoopbackListener& listener)
{
    int s = ConnectedTo(listener);
    if (s < 0)
        return false;
    std::string location = "ssl://127.0.0.1:" + std::to_string(listener.Port());
    CServiceName name(location.c_str());
    // A failed handshake closes the socket itself.
    CChannel* channel = CNetworkFactory::GetHead()->AttachSocket(&name, s);
    if (channel == nullptr)
        return true;
    delete channel;
    return false;
}

bool SocksReplyWaitFails(CLoopbackListener& listener)
{
    int s = ConnectedTo(listener);
    if (s < 0)
        return false;
    int ready = SocksWaitReady(s, -1, kLongStepMs);
    int error = SocksLastError();
    CloseSocket(s);
    return ready == -1 && error == ECONNABORTED;
}

bool SocksNegotiationFails(CLoopbackListener& listener)
{
    int s = ConnectedTo(listener);
    if (s < 0)
        return false;
    int result = Socks5Connect(s, "", "", "127.0.0.1", 1, kLongStepMs);
    CloseSocket(s);
    return result != SOCKS_OK;
}

class ConnectStepAbandon : public ::testing::TestWithParam<TStep>
{
};

TEST_P(ConnectStepAbandon, RaisedSignalEndsTheStepsWaitAtOnce)
{
    const TStep& step = GetParam();
    CLoopbackListener listener(step.peer);
    ASSERT_GT(listener.Port(), 0);
    CWakeUpSignal abandon;
    ASSERT_NE(-1, abandon.ReadId());
    abandon.Signal();

    std::atomic<bool> done(false);
    std::atomic<bool> failed(false);
    std::thread run([&] {
        CConnectAbandonWatch watch(abandon.ReadId());
        failed = step.failed(listener);
        done = true;
    });
    EXPECT_TRUE(kqtest::WaitUntil([&] { return done.load(); })) << "the step waited for its own time-out";
    run.join();
    EXPECT_TRUE(failed.load());
}

INSTANTIATE_TEST_SUITE_P(Steps, ConnectStepAbandon,
                         ::testing::Values(TStep{"TcpConnect", CLoopbackListener::STALLED, &TcpConnectFails},
                                           TStep{"TlsHandshake", CLoopbackListener::LISTENING, &TlsHandshakeFails},
                                           TStep{"SocksReplyWait", CLoopbackListener::LISTENING, &SocksReplyWaitFails},
                                           TStep{"SocksNegotiation", CLoopbackListener::LISTENING,
                                                 &SocksNegotiationFails}),
                         [](const ::testing::TestParamInfo<TStep>& info) { return std::string(info.param.name); });

// Without a watch (or once it is gone) the abandon signal of another round
// ends nothing: a step's wait runs to its own time-out.
TEST(ConnectAbandonWatch, OnlyTheWatchingThreadsWaitsEnd)
{
    CWakeUpSignal abandon;
    ASSERT_NE(-1, abandon.ReadId());
    abandon.Signal();
    CLoopbackListener listener(CLoopbackListener::LISTENING);
    int s = ConnectedTo(listener);
    ASSERT_GE(s, 0);
    bool abandoned = true;
    {
        CConnectAbandonWatch watch(abandon.ReadId());
        EXPECT_EQ(abandon.ReadId(), CConnectAbandonWatch::Current());
        {
            CConnectAbandonWatch none(-1);
            TSocketWait wait = {s, kSocketReadable, 0};
            EXPECT_EQ(0, CConnectAbandonWatch::Wait(&wait, 1, 0, &abandoned));
            EXPECT_FALSE(abandoned);
        }
        TSocketWait wait = {s, kSocketReadable, 0};
        EXPECT_EQ(-1, CConnectAbandonWatch::Wait(&wait, 1, 0, &abandoned));
        EXPECT_TRUE(abandoned);
    }
    EXPECT_EQ(-1, CConnectAbandonWatch::Current());
    TSocketWait wait = {s, kSocketWritable, 0};
    EXPECT_EQ(1, CConnectAbandonWatch::Wait(&wait, 1, 0, &abandoned));
    EXPECT_FALSE(abandoned);
    EXPECT_EQ(kSocketWritable, wait.revents & kSocketWritable);
    CloseSocket(s);
}

} // namespace
