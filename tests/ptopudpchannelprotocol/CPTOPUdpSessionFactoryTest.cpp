// The peer-to-peer UDP session factory against loopback senders: the
// connecters' order and limit, reconnection after a lost session, refused
// channels, Stop, and the fatal null channel.

#include "support/DeathText.h"
#include "support/ReconnectClock.h"
#include "support/Wait.h"
#include "network/CServiceName.h"
#include "ptopudpchannelprotocol/CPTOPUdpChannelProtocol.h"
#include "ptopudpchannelprotocol/CPTOPUdpConnecterManager.h"
#include "ptopudpnetwork/CPTOPUdpChannel.h"
#include "support/CUdpTestSender.h"
#include "UdpSessionTestSupport.h"

#include <gtest/gtest.h>

#include "platform/SocketApi.h"

#include <memory>

using kqtest::WaitUntil;

namespace {

class PTOPUdpSessionFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_reactor.reset(new CSelectReactor());
        m_reactor->Create();
    }
    void TearDown() override
    {
        StopReactor();
        m_factory.reset();
        m_reactor.reset();
    }
    void StopReactor()
    {
        if (m_reactorStopped)
            return;
        m_reactor->Stop(255);
        m_reactor->Join();
        m_reactorStopped = true;
    }
    CRecordingUdpFactory* MakeFactory(int maxSessions)
    {
        m_factory.reset(new CRecordingUdpFactory(m_reactor.get(), maxSessions));
        return m_factory.get();
    }
    int PeerPortOfCurrent()
    {
        int port = 0;
        m_factory->WithCurrent([&](CPTOPUdpSession* session) {
            if (session != nullptr)
                port = ntohs(static_cast<CPTOPUdpChannel*>(session->GetChannel())->GetPeerAddress().sin_port);
        });
        return port;
    }

    std::unique_ptr<CSelectReactor> m_reactor;
    std::unique_ptr<CRecordingUdpFactory> m_factory;
    bool m_reactorStopped = false;
};

} // namespace

TEST_F(PTOPUdpSessionFactoryTest, WithoutFrontsNothingConnects)
{
    CRecordingUdpFactory* factory = MakeFactory(1);
    ASSERT_TRUE(factory->Start());
    ASSERT_TRUE(WaitUntil([&] { return factory->GetConnecterManager()->IsRunning(); }));
    // Synchronous events of the connect thread and of the factory's reactor
    // themselves: handled after whatever each had queued before.
    factory->GetConnecterManager()->SendEvent(nullptr, kqtest::kSettleEvent, 0, nullptr);
    m_reactor->SendEvent(nullptr, kqtest::kSettleEvent, 0, nullptr);
    EXPECT_EQ(0, factory->GetSessionCount());
    EXPECT_TRUE(factory->Connected().empty());
}

TEST_F(PTOPUdpSessionFactoryTest, FirstConnectableFrontTakesTheOnlySession)
{
    CUdpTestSender first;
    CUdpTestSender second;
    CRecordingUdpFactory* factory = MakeFactory(1);
    // An address that never yields a channel comes first.
    factory->RegisterFront("udpp://999.0.0.1:5000");
    factory->RegisterFront(first.Address().c_str());
    factory->RegisterFront(second.Address().c_str());
    ASSERT_TRUE(factory->Start());
    ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == 1; }));
    EXPECT_EQ(first.Port(), PeerPortOfCurrent());
    EXPECT_EQ(1, factory->m_nCreated.load());
    ASSERT_TRUE(factory->WriteToCurrent("ping"));
    ASSERT_TRUE(WaitUntil([&] { return first.ReceivedCount() == 1; }));
    EXPECT_EQ(0u, second.ReceivedCount());
}

TEST_F(PTOPUdpSessionFactoryTest, RegisteredAfterStartStillConnects)
{
    CUdpTestSender sender;
    CRecordingUdpFactory* factory = MakeFactory(1);
    ASSERT_TRUE(factory->Start());
    factory->RegisterFront(sender.Address().c_str());
    ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == 1; }));
    EXPECT_EQ(sender.Port(), PeerPortOfCurrent());
}

// A failed read ends the session with 0x1001; the one front is connected
// again on its next tick.
TEST_F(PTOPUdpSessionFactoryTest, LostSessionIsReplaced)
{
    struct Case
    {
        const char* name;
        std::string datagram;
    };
    const Case cases[] = {{"empty datagram", std::string()}, {"longer than 1024 bytes", std::string(1025, 'x')}};
    CUdpTestSender sender;
    CRecordingUdpFactory* factory = MakeFactory(1);
    factory->RegisterFront(sender.Address().c_str());
    ASSERT_TRUE(factory->Start());
    size_t lost = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == lost + 1; }));
        // The sender learns the new session's port from its first datagram.
        size_t heard = sender.ReceivedCount();
        ASSERT_TRUE(factory->WriteToCurrent("hello"));
        ASSERT_TRUE(WaitUntil([&] { return sender.ReceivedCount() == heard + 1; }));
        ASSERT_TRUE(sender.Send(c.datagram));
        ASSERT_TRUE(WaitUntil([&] { return factory->Reasons().size() == lost + 1; }));
        EXPECT_EQ(0x1001, factory->Reasons().back());
        lost++;
    }
    // The lost session may still be counted while its replacement is not
    // connected yet: wait for the third connection itself.
    ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == 3 && factory->GetSessionCount() == 1; }));
    std::vector<uint32_t> ids = factory->Connected();
    ASSERT_EQ(3u, ids.size());
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
}

// After a loss every connecter is re-armed from a random start: the fronts
// without a channel try at once, the front of the lost channel only on its
// next tick, so another front takes the free place whatever the start.
TEST_F(PTOPUdpSessionFactoryTest, AnotherFrontTakesOverAtOnceAfterALoss)
{
    for (int start : {0, 1}) {
        SCOPED_TRACE(start);
        CUdpTestSender first;
        CUdpTestSender second;
        CRecordingUdpFactory* factory = MakeFactory(1);
        int draws = 0;
        factory->GetConnecterManager()->SetStartDrawer([&draws, start](int n) {
            draws++;
            EXPECT_EQ(2, n);
            return start;
        });
        factory->RegisterFront(first.Address().c_str());
        factory->RegisterFront(second.Address().c_str());
        ASSERT_TRUE(factory->Start());
        ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == 1; }));
        ASSERT_EQ(first.Port(), PeerPortOfCurrent());
        ASSERT_TRUE(factory->WriteToCurrent("hello"));
        ASSERT_TRUE(WaitUntil([&] { return first.HasClient(); }));
        ASSERT_TRUE(first.SendEmpty());
        ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == 2; }));
        EXPECT_EQ(second.Port(), PeerPortOfCurrent());
        EXPECT_EQ(std::vector<int>{0x1001}, factory->Reasons());
        StopReactor();
        factory->Stop();
        // The queued reconnect-all of the constructor found no connecter and
        // drew nothing; the loss drew once.
        EXPECT_EQ(1, draws);
        m_factory.reset();
        m_reactor.reset(new CSelectReactor());
        m_reactor->Create();
        m_reactorStopped = false;
    }
}

TEST_F(PTOPUdpSessionFactoryTest, RefusedChannelIsFreedAndTheFrontTriedAgain)
{
    CUdpTestSender sender;
    CRecordingUdpFactory* factory = MakeFactory(1);
    factory->m_nRefuse = 1;
    factory->RegisterFront(sender.Address().c_str());
    ASSERT_TRUE(factory->Start());
    ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == 1; }));
    EXPECT_EQ(1, factory->m_nRefused.load());
    EXPECT_EQ(1, factory->m_nCreated.load());
}

TEST_F(PTOPUdpSessionFactoryTest, StopDisconnectsWithReasonZeroOnce)
{
    CUdpTestSender sender;
    CRecordingUdpFactory* factory = MakeFactory(2);
    factory->RegisterFront(sender.Address().c_str());
    ASSERT_TRUE(factory->Start());
    ASSERT_TRUE(WaitUntil([&] { return factory->Connected().size() == 1; }));
    StopReactor();
    factory->Stop();
    EXPECT_EQ(std::vector<int>{0}, factory->Reasons());
    EXPECT_EQ(0, factory->GetSessionCount());
    EXPECT_EQ(nullptr, factory->GetConnecterManager());
    factory->Stop();
    EXPECT_EQ(1u, factory->Reasons().size());
    EXPECT_EQ(1u, factory->Connected().size());
}

TEST(PTOPUdpSessionDeathTest, NullChannelIsFatal)
{
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            CSelectReactor reactor;
            CPTOPUdpSession session(&reactor, nullptr, 1024);
        },
        ::testing::ExitedWithCode(1),
        "DesignError:CXTPControl can't use NULL channel in line 12 of file .*ptopudpchannelprotocol.PTOPUdpSession");
}
