// Sessions: ids, failure events turned into a disconnection with a reason,
// Disconnect running its effects once, deletion through EVENT_SESSION_DELETE,
// and a session driven by a running reactor over a socket pair.

#include "channelprotocol/ProtocolTestSupport.h"
#include "platform/SocketApi.h"
#include "support/SocketPair.h"

#include "channelprotocol/CChannelProtocol.h"
#include "channelprotocol/CSession.h"
#include "tcpnetwork/CTcpChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#ifndef _WIN32
#include <fcntl.h>
#endif
#include "platform/SocketApi.h"
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace prototest;
using namespace kqtest;

namespace {

class SessionTest : public ::testing::Test
{
protected:
    SessionTest() : clock(5000), reactor(&clock) {}
    ManualClock clock;
    ManualReactor reactor;
    RecordingSessionCallback callback;
};

} // namespace

TEST(SessionIdTest, FormulaKeepsTheLow16BitsOfTheSecondsAndCarriesTheCounter)
{
    EXPECT_EQ(0x00050001u, CSession::MakeSessionID(5, 1));
    EXPECT_EQ(0x00060000u, CSession::MakeSessionID(5, 65536));
    EXPECT_EQ(0xFFFF0003u, CSession::MakeSessionID(0x1234FFFFll, 3));
    EXPECT_EQ(0x00000002u, CSession::MakeSessionID(0x10000, 2));
}

TEST_F(SessionTest, ConsecutiveSessionsDifferByTheirCounter)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        int64_t before = CMonotonicClock::WallSeconds();
        CSession* a = new CSession(&reactor, new FakeChannel(), 64);
        CSession* b = new CSession(&reactor, new FakeChannel(), 64);
        int64_t after = CMonotonicClock::WallSeconds();
        uint32_t ida = a->GetSessionID(), idb = b->GetSessionID();
        delete a;
        delete b;
        if (before != after)
            continue; // the second changed in between: try again
        EXPECT_EQ(ida + 1, idb);
        // The counter stays far below 65536 here, so the upper half is the
        // low 16 bits of the seconds.
        EXPECT_EQ(static_cast<uint32_t>(before) & 0xFFFFu, ida >> 16);
        return;
    }
}

TEST_F(SessionTest, ReadFailureDisconnectsWithItsReasonAndDeletesLater)
{
    bool destroyed = false;
    FakeChannel* channel = new FakeChannel(CHANNEL_TYPE_STREAM, 1000, &destroyed);
    CSession* session = new CSession(&reactor, channel, 64);
    session->SetSessionCallback(&callback);
    channel->SetReadFails(true);
    EXPECT_EQ(-1, session->HandleInput());
    ASSERT_EQ(1u, callback.Reasons().size());
    EXPECT_EQ(EVENT_CHANNEL_READ_FAILED, callback.Reasons()[0]);
    EXPECT_EQ(session, callback.Disconnects()[0].first);
    // The channel is closed before the callback hears of it.
    EXPECT_FALSE(callback.ChannelConnectedAtNotify());
    EXPECT_EQ(1, channel->Disconnects());
    EXPECT_TRUE(session->IsDisconnected());
    EXPECT_FALSE(destroyed);
    int r = 5, w = 5;
    session->GetIds(&r, &w);
    EXPECT_EQ(0, r);
    EXPECT_EQ(0, w);

    reactor.Deliver();
    EXPECT_TRUE(destroyed);
}

TEST_F(SessionTest, DisconnectRunsItsEffectsOnce)
{
    bool destroyed = false;
    FakeChannel* channel = new FakeChannel(CHANNEL_TYPE_STREAM, 1000, &destroyed);
    CSession* session = new CSession(&reactor, channel, 64);
    session->SetSessionCallback(&callback);
    EXPECT_EQ(1, session->Disconnect(0x2001));
    EXPECT_EQ(0, session->Disconnect(0x2002));
    EXPECT_EQ(0, session->Disconnect(0));
    session->HandleEvent(EVENT_CHANNEL_WRITE_FAILED, 0, nullptr);
    EXPECT_EQ((std::vector<int>{0x2001}), callback.Reasons());
    EXPECT_EQ(1, channel->Disconnects());
    reactor.Deliver();
    EXPECT_TRUE(destroyed);
}

TEST_F(SessionTest, LocalDisconnectFlushesCachedBytesFirst)
{
    FakeChannel* channel = new FakeChannel();
    CSession* session = new CSession(&reactor, channel, 64);
    session->SetSessionCallback(&callback);
    channel->SetWriteLimit(0);
    CPackage package;
    FillPackage(&package, "pending", 0);
    session->GetChannelProtocol()->Push(&package, nullptr);
    channel->SetWriteLimit(1 << 20);
    EXPECT_EQ(1, session->Disconnect(0));
    EXPECT_EQ("pending", channel->Output());
    EXPECT_EQ((std::vector<int>{0}), callback.Reasons());
    reactor.Deliver();
}

TEST_F(SessionTest, LocalDisconnectWhoseFlushFailsEndsWithTheWriteFailureOnce)
{
    FakeChannel* channel = new FakeChannel();
    CSession* session = new CSession(&reactor, channel, 64);
    session->SetSessionCallback(&callback);
    channel->SetWriteLimit(0);
    CPackage package;
    FillPackage(&package, "pending", 0);
    session->GetChannelProtocol()->Push(&package, nullptr);
    channel->SetWriteFails(true);
    EXPECT_EQ(-1, session->Disconnect(0));
    EXPECT_EQ((std::vector<int>{EVENT_CHANNEL_WRITE_FAILED}), callback.Reasons());
    EXPECT_EQ(1, channel->Disconnects());
    reactor.Deliver();
}

TEST_F(SessionTest, OtherEventsAreIgnored)
{
    CSession* session = new CSession(&reactor, new FakeChannel(), 64);
    session->SetSessionCallback(&callback);
    EXPECT_EQ(0, session->HandleEvent(0x2101, 5, nullptr));
    EXPECT_EQ(0, session->HandleEvent(0x2001, 0, nullptr));
    EXPECT_TRUE(callback.Reasons().empty());
    delete session;
}

TEST_F(SessionTest, DeleteEventDestroysTheSessionAndItsChannel)
{
    bool destroyed = false;
    FakeChannel* channel = new FakeChannel(CHANNEL_TYPE_STREAM, 1000, &destroyed);
    CSession* session = new CSession(&reactor, channel, 64);
    EXPECT_EQ(0, session->HandleEvent(EVENT_SESSION_DELETE, 0, session));
    EXPECT_TRUE(destroyed);
}

TEST_F(SessionTest, DestroyingAConnectedSessionClosesItsChannel)
{
    int fds[2];
    ASSERT_TRUE(kqtest::StreamSocketPair(fds));
    CSession* session = new CSession(&reactor, new CTcpChannel(fds[0]), 64);
    delete session;
    char byte;
    // The peer sees the end of the stream.
    EXPECT_EQ(0, recv(fds[1], &byte, 1, 0));
    CloseSocket(fds[1]);
}

TEST(SessionDeathTest, NullChannelIsAFatalDesignError)
{
    ManualClock clock;
    ManualReactor reactor(&clock);
    // The report goes to standard output; the child sends that to standard
    // error so the message can be matched.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            new CSession(&reactor, nullptr, 64);
        },
        ::testing::ExitedWithCode(1),
        "DesignError:CXTPControl can't use NULL channel in line 18 of file .*source.channelprotocol.Session");
}

// A session registered with a running reactor over a socket pair: bytes the
// peer writes reach the layer above, and the peer's close ends the session
// with 0x1001 and deletes it on the reactor thread.
namespace {
class CountingReceiver : public CProtocol
{
public:
    explicit CountingReceiver(CReactor* reactor) : CProtocol(reactor, 0, new CPackage(), new CPackage()) {}
    int HandlePackage(CPackage* unit) override
    {
        std::lock_guard<std::mutex> g(lock);
        received.append(unit->Address(), static_cast<size_t>(unit->Length()));
        return 0;
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
    std::mutex lock;
    std::string received;
};

class ThreadSafeCallback : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        // Layers above the channel protocol belong to the test's session.
        (void)session;
        lastReason.store(reason);
        count.fetch_add(1);
    }
    void OnSessionWarning(CSession*, int, int) override {}
    std::atomic<int> lastReason{0};
    std::atomic<int> count{0};
};

class CStackSession : public CSession
{
public:
    CStackSession(CReactor* reactor, CChannel* channel, std::atomic<bool>* deleted)
        : CSession(reactor, channel, 256), receiver(reactor), m_pDeleted(deleted)
    {
        receiver.AttachLower(m_pChannelProtocol.get(), 0);
    }
    ~CStackSession() override
    {
        receiver.DetachLower(m_pChannelProtocol.get());
        m_pDeleted->store(true);
    }
    CountingReceiver receiver;
    std::atomic<bool>* m_pDeleted;
};

} // namespace

TEST(SessionReactorTest, RunningReactorReadsWritesAndDeletesTheSession)
{
    CSelectReactor reactor;
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(WaitUntil([&] { return reactor.IsRunning(); }));
    int fds[2];
    ASSERT_TRUE(kqtest::StreamSocketPair(fds));
    std::atomic<bool> deleted(false);
    ThreadSafeCallback callback;
    RunOnReactor runner(&reactor);
    CStackSession* session = nullptr;
    runner.Run([&] {
        session = new CStackSession(&reactor, new CTcpChannel(fds[0]), &deleted);
        session->SetSessionCallback(&callback);
        reactor.RegisterIO(session);
    });

    ASSERT_EQ(5, SocketSend(fds[1], "hello", 5, 0));
    EXPECT_TRUE(WaitUntil([&] { return session->receiver.Received() == "hello"; }));

    // A send from this thread goes out at once.
    CPackage package;
    FillPackage(&package, "reply", 0);
    EXPECT_EQ(0, session->receiver.Send(&package, nullptr));
    char buffer[16] = {0};
    EXPECT_EQ(5, SocketRecv(fds[1], buffer, sizeof(buffer), 0));
    EXPECT_STREQ("reply", buffer);

    CloseSocket(fds[1]);
    EXPECT_TRUE(WaitUntil([&] { return deleted.load(); }));
    EXPECT_EQ(1, callback.count.load());
    EXPECT_EQ(EVENT_CHANNEL_READ_FAILED, callback.lastReason.load());
    reactor.Stop(255);
    reactor.Join();
}

// A disconnection met while the reactor's event queue is full cannot post
// its deletion: the session retries from a timer until the post is queued,
// so it is still deleted once the queue has room again.
TEST(SessionReactorTest, DeletionThatCannotBePostedIsRetriedFromATimer)
{
    CSelectReactor reactor;
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(WaitUntil([&] { return reactor.IsRunning(); }));
    int fds[2];
    ASSERT_TRUE(kqtest::StreamSocketPair(fds));
    std::atomic<bool> deleted(false);
    ThreadSafeCallback callback;
    RunOnReactor runner(&reactor);
    RunOnReactor sink(&reactor);
    CStackSession* session = nullptr;
    int posted = 0;
    int result = -1;
    runner.Run([&] {
        session = new CStackSession(&reactor, new CTcpChannel(fds[0]), &deleted);
        session->SetSessionCallback(&callback);
        reactor.RegisterIO(session);
        // Fill the event queue; the sink ignores these events (id 0 carries
        // no function to run).
        while (reactor.PostEvent(&sink, 0, 0, nullptr))
            posted++;
        result = session->Disconnect(EVENT_CHANNEL_READ_FAILED);
    });
    EXPECT_GT(posted, 0);
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, callback.count.load());
    EXPECT_EQ(EVENT_CHANNEL_READ_FAILED, callback.lastReason.load());
    EXPECT_TRUE(WaitUntil([&] { return deleted.load(); }));
    reactor.Stop(255);
    reactor.Join();
    CloseSocket(fds[1]);
}
