// UDP market-data sessions end to end against the loopback sender, with the
// engine's side played by a test double: login, records, heartbeats and
// foreign datagrams, the loss of a session and its replacement.

#include "CTestUdpMDReceiver.h"
#include "event/CSelectReactor.h"
#include "support/RecordingUdpSessionCallback.h"
#include "support/Wait.h"
#include "support/CUdpTestSender.h"
#include "event/CSelectReactor.h"
#include "udpmdprotocol/CUdpMDProtocol.h"
#include "ptopudpnetwork/CPTOPUdpChannel.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionCallback.h"

#include <gtest/gtest.h>

#include "platform/SocketApi.h"

#include <cfloat>
#include <memory>

using kqtest::WaitUntil;

namespace {

// Zero-filled, and copied with strncpy one byte short of the member's width, so a long name stays
// terminated and uncarried members are zero.
CZEBDepthMarketDataField Depth(const char* instrument, double lastPrice)
{
    CZEBDepthMarketDataField f;
    memset(&f, 0, sizeof(f));
    strncpy(f.InstrumentID, instrument, sizeof(f.InstrumentID) - 1);
    strcpy(f.ExchangeID, "EX1");
    f.LastPrice = lastPrice;
    f.ClosePrice = DBL_MAX;
    f.Volume = 345;
    strcpy(f.UpdateTime, "10:15:30");
    strcpy(f.ActionDay, "20240910");
    return f;
}

// Built the same way as Depth, so the received structure can be compared whole with memcmp.
CZEBForQuoteRspField ForQuote(const char* instrument)
{
    CZEBForQuoteRspField f;
    memset(&f, 0, sizeof(f));
    strcpy(f.TradingDay, "20240910");
    strncpy(f.InstrumentID, instrument, sizeof(f.InstrumentID) - 1);
    strcpy(f.ForQuoteSysID, "FQ0001");
    strcpy(f.ForQuoteTime, "10:15:31");
    strcpy(f.ActionDay, "20240910");
    strcpy(f.ExchangeID, "EX1");
    return f;
}

class UdpMDSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_reactor.reset(new CSelectReactor());
        m_receiver.reset(new CTestUdpMDReceiver(m_reactor.get()));
        m_receiver->RegisterFront(m_sender.Address().c_str());
        ASSERT_TRUE(m_reactor->Create());
        ASSERT_TRUE(m_receiver->Start());
    }
    void TearDown() override
    {
        // The reactor is stopped and its thread joined before the receiver is destroyed, and the
        // receiver goes before the reactor it was built with.
        m_reactor->Stop(255);
        m_reactor->Join();
        m_receiver.reset();
        m_reactor.reset();
    }
    // Waits for a session and logs in on it with the value.
    void LogIn(int value)
    {
        ASSERT_TRUE(WaitUntil([&] { return m_receiver->HasSession(); }));
        // The request count is taken before logging in, so even after a session was replaced the
        // wait looks for exactly one new request.
        int before = m_sender.LoginRequestCount();
        ASSERT_TRUE(m_receiver->Login(value));
        ASSERT_TRUE(WaitUntil([&] { return m_sender.LoginRequestCount() == before + 1; }));
        EXPECT_EQ(value, m_sender.LastLoginNumber());
        ASSERT_TRUE(WaitUntil([&] { return m_receiver->IsLoggedIn(); }));
    }

    CUdpTestSender m_sender;
    std::unique_ptr<CSelectReactor> m_reactor;
    std::unique_ptr<CTestUdpMDReceiver> m_receiver;
};

} // namespace

TEST_F(UdpMDSessionTest, LoginThenRecordsWhileHeartbeatsStopBelow)
{
    LogIn(42);
    // The sender's last datagram is the login request, with the value written in decimal after the
    // tag.
    EXPECT_EQ("`0x0000300042~", m_sender.Received().back());

    ASSERT_TRUE(m_sender.SendDepthMarketData(7, Depth("XY2409C100", 0.125)));
    ASSERT_TRUE(m_sender.SendHeartbeat());
    // The heartbeat, a bare 0x60 '~' and two arbitrary bytes yield no record. The wait is on the
    // for-quote, which is sent last.
    ASSERT_TRUE(m_sender.Send(std::string("\x60\x7E", 2)));
    ASSERT_TRUE(m_sender.Send("ab")); // any 2 bytes are a heartbeat
    ASSERT_TRUE(m_sender.SendForQuote(ForQuote("XY2409C100")));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->ForQuotes().size() == 1; }));

    std::vector<CZEBDepthMarketDataField> depth = m_receiver->Depth();
    ASSERT_EQ(1u, depth.size());
    EXPECT_STREQ("XY2409C100", depth[0].InstrumentID);
    EXPECT_EQ(0.125, depth[0].LastPrice);
    EXPECT_EQ(DBL_MAX, depth[0].ClosePrice);
    EXPECT_EQ(345, depth[0].Volume);
    EXPECT_STREQ("20240910", depth[0].ActionDay);
    CZEBForQuoteRspField want = ForQuote("XY2409C100");
    EXPECT_EQ(0, memcmp(&want, &m_receiver->ForQuotes()[0], sizeof(want)));
    // None of the heartbeats is counted as an other record.
    EXPECT_EQ(0, m_receiver->OtherRecords());

    // A datagram of exactly 1024 bytes is still read whole.
    std::string longest = "#20240910^" + std::string(1024 - 12, 'L') + "^~";
    ASSERT_EQ(1024u, longest.size());
    ASSERT_TRUE(m_sender.Send(longest));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->ForQuotes().size() == 2; }));
    EXPECT_EQ(std::string(30, 'L'), m_receiver->ForQuotes()[1].InstrumentID);

    // Records of no known type and login requests still reach the callback.
    ASSERT_TRUE(m_sender.Send("x"));
    // This is a login request carrying 1. Like the untyped "x", it reaches the callback as an
    // other record, which makes 2.
    ASSERT_TRUE(m_sender.Send("`0x000030001~"));
    ASSERT_TRUE(m_sender.SendForQuote(ForQuote("LAST")));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->ForQuotes().size() == 3; }));
    EXPECT_EQ(2, m_receiver->OtherRecords());
    EXPECT_TRUE(m_receiver->Reasons().empty());
}

TEST_F(UdpMDSessionTest, ForeignDatagramsAreDroppedWhileThePeersFlow)
{
    LogIn(5);
    for (int i = 0; i < 3; i++) {
        // In each round, datagrams from a second socket, including an empty one, go out before one
        // from the peer. Only the peer's three depth records arrive, no reason is recorded, and
        // the first session stays the only one.
        ASSERT_TRUE(m_sender.SendFromSecondSocket(CUdpTestSender::DepthMarketDataRecord(1, Depth("FOREIGN", 1.0))));
        ASSERT_TRUE(m_sender.SendFromSecondSocket("`0x000030015~"));
        ASSERT_TRUE(m_sender.SendFromSecondSocket(std::string())); // would end the session from the peer
        ASSERT_TRUE(m_sender.SendDepthMarketData(i, Depth("PEER", i + 0.5)));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Depth().size() == 3; }));
    std::vector<CZEBDepthMarketDataField> depth = m_receiver->Depth();
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ("PEER", depth[i].InstrumentID);
        EXPECT_EQ(i + 0.5, depth[i].LastPrice);
    }
    EXPECT_TRUE(m_receiver->Reasons().empty());
    EXPECT_EQ(1u, m_receiver->Sessions().size());
}

TEST_F(UdpMDSessionTest, FailedReadEndsTheSessionAndANewOneTakesOver)
{
    LogIn(9);
    // An empty datagram from the peer ends the session with reason 0x1001 and logs it out. A new
    // session follows, and it needs its own login before records flow.
    ASSERT_TRUE(m_sender.SendEmpty());
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Reasons().size() == 1; }));
    EXPECT_EQ(0x1001, m_receiver->Reasons()[0]);
    EXPECT_FALSE(m_receiver->IsLoggedIn());
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Sessions().size() == 2; }));
    LogIn(9);
    // A 1025-byte datagram, one byte more than the longest that is read whole, ends the session
    // with the same reason.
    ASSERT_TRUE(m_sender.SendOversized(1025));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Reasons().size() == 2; }));
    EXPECT_EQ(0x1001, m_receiver->Reasons()[1]);
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Sessions().size() == 3; }));
    LogIn(9);
    ASSERT_TRUE(m_sender.SendDepthMarketData(3, Depth("AFTER", 2.5)));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Depth().size() == 1; }));
    EXPECT_STREQ("AFTER", m_receiver->Depth()[0].InstrumentID);
}

TEST_F(UdpMDSessionTest, SessionEndedFromInsideItsCallback)
{
    LogIn(3);
    // A for-quote for "DROP" ends the session with reason 0x1006 and is itself recorded. So once
    // the replacement session is logged in, the next quote brings the count to two.
    ASSERT_TRUE(m_sender.SendForQuote(ForQuote("DROP")));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Reasons().size() == 1; }));
    EXPECT_EQ(0x1006, m_receiver->Reasons()[0]);
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->Sessions().size() == 2; }));
    LogIn(3);
    ASSERT_TRUE(m_sender.SendForQuote(ForQuote("KEPT")));
    ASSERT_TRUE(WaitUntil([&] { return m_receiver->ForQuotes().size() == 2; }));
}

TEST(UdpMDSession, IgnoresTheLayersWarningsAndEndsOnChannelFailures)
{
    // A session is built by hand over a datagram socket aimed at the loopback address, and the
    // reactor is never created or run.
    CSelectReactor reactor;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(9);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    CUdpMDSession* session = new CUdpMDSession(&reactor, new CPTOPUdpChannel(s, &peer, nullptr));
    kqtest::RecordingUdpSessionCallback recorder;
    session->SetSessionCallback(&recorder);
    // The error package and these event IDs are ignored: each call returns 0, no reason is
    // recorded, and the session stays connected.
    EXPECT_EQ(0, session->GetUdpMDProtocol()->OnRecvErrorPackage(nullptr));
    for (int id : {0x3001, 0x3002, 0x3003, 0xF001, 0x41906})
        EXPECT_EQ(0, session->HandleEvent(id, 0, nullptr));
    EXPECT_TRUE(recorder.Reasons().empty());
    EXPECT_FALSE(session->IsDisconnected());
    // Without a callback nothing is delivered.
    CUdpMDPackage package;
    EXPECT_EQ(0, session->OnRecvPackage(&package, session->GetUdpMDProtocol()));
    // Event 0x1002 ends the session, and its ID is the one reason handed to the recorder. The
    // session pointer is not touched again.
    session->HandleEvent(0x1002, 0, nullptr); // deletes the session
    EXPECT_EQ(std::vector<int>{0x1002}, recorder.Reasons());
}
