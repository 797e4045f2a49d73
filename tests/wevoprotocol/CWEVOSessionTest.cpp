#include "wevoprotocol/CWEVOSession.h"
#include "platform/SocketApi.h"
#include "support/SocketPair.h"

#include "WEVOTestSupport.h"
#include "support/FakeChannel.h"
#include "support/ReactorThread.h"
#include "support/Wait.h"
#include "channelprotocol/CChannelProtocol.h"
#include "compressprotocol/CCompressProtocol.h"
#include "datastruct/CCachedFlow.h"
#include "event/CSelectReactor.h"
#include "wevoprotocol/CWEVOProtocol.h"
#include "wevoprotocol/CWEVOPubEndPoint.h"
#include "xmpprotocol/CXMPProtocol.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif
#include "platform/SocketApi.h"
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

using namespace wevotest;

namespace {
// A stream channel on one end of a socketpair.
class CSocketPairChannel : public CChannel
{
public:
    explicit CSocketPairChannel(int fd) : CChannel(CHANNEL_TYPE_STREAM, fd) { SocketSetNonBlocking(fd); }
    ~CSocketPairChannel() override {}

protected:
    int ReadImp(int length, char* buffer) override
    {
        if (length <= 0)
            return 0;
        ssize_t n = SocketRecv(m_hSocket, buffer, static_cast<size_t>(length), 0);
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && IsSocketRetry(SocketLastError()))
            return 0;
        return -1;
    }
    int WriteImp(int length, const char* data) override
    {
        if (length <= 0)
            return 0;
        ssize_t n = SocketSend(m_hSocket, data, static_cast<size_t>(length), 0);
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && IsSocketRetry(SocketLastError()))
            return 0;
        return -1;
    }
    bool Available() override { return true; }
    bool DisconnectImp() override
    {
        CloseSocket(m_hSocket);
        return false;
    }
    bool CheckConnectionImp() override { return true; }
};

// The front's end of the socketpair: writes units, reads and parses the
// WEVO packages the session sends (XMP control units are skipped).
class CPeer
{
public:
    explicit CPeer(int fd) : m_fd(fd) {}

    static Bytes Unit(const Bytes& wevo, int method = 0)
    {
        Bytes unit;
        int length = static_cast<int>(wevo.size()) + 2;
        unit.push_back(2);
        unit.push_back(0);
        unit.push_back(static_cast<unsigned char>(length >> 8));
        unit.push_back(static_cast<unsigned char>(length));
        unit.push_back(1);
        unit.push_back(static_cast<unsigned char>(method));
        unit.insert(unit.end(), wevo.begin(), wevo.end());
        return unit;
    }

    void Write(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = SocketSend(m_fd, bytes.data() + done, bytes.size() - done, 0);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    // Reads until count packages are there or waitMs passes without a byte.
    std::vector<TPackageImage> Read(size_t count, int waitMs = 2000)
    {
        std::vector<TPackageImage> result;
        for (;;) {
            Parse(&result);
            if (result.size() >= count)
                break;
            TSocketWait pfd = {m_fd, kSocketReadable, 0};
            if (SocketWait(&pfd, 1, waitMs) <= 0)
                break;
            char buffer[65536];
            ssize_t n = SocketRecv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            m_buffer.insert(m_buffer.end(), buffer, buffer + n);
        }
        return result;
    }

    // Whatever is there now, without waiting.
    std::vector<TPackageImage> ReadNow() { return Read(static_cast<size_t>(-1), 0); }

    int m_fd;
    Bytes m_buffer;
    int m_nBadUnits = 0;

private:
    void Parse(std::vector<TPackageImage>* out)
    {
        size_t pos = 0;
        while (m_buffer.size() - pos >= 4) {
            int type = m_buffer[pos];
            int extension = m_buffer[pos + 1];
            int content = (m_buffer[pos + 2] << 8) | m_buffer[pos + 3];
            size_t total = 4 + static_cast<size_t>(extension) + static_cast<size_t>(content);
            if (m_buffer.size() - pos < total)
                break;
            const unsigned char* body = m_buffer.data() + pos + 4 + extension;
            if (type == 2) {
                if (content < 2 + WEVO_HEADER_LENGTH || body[0] != 1 || body[1] != 0) {
                    m_nBadUnits++;
                } else {
                    TPackageImage image = ParseWire(body + 2, content - 2);
                    if (image.header.ContentLength != content - 2 - WEVO_HEADER_LENGTH)
                        m_nBadUnits++;
                    out->push_back(image);
                }
            }
            pos += total;
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(pos));
    }
};

// A session on a socketpair, driven by hand on the test's thread: the
// reactor is not started, so the session's events are handled inline.
struct WEVOSessionFixture : public ::testing::Test
{
    void SetUp() override
    {
        int fds[2];
        ASSERT_TRUE(kqtest::StreamSocketPair(fds));
        peerFd = fds[1];
        reactor = new CSelectReactor();
        session = new CWEVOSession(reactor, new CSocketPairChannel(fds[0]));
        session->SetSessionCallback(&callback);
        session->SetCallback(&callback);
        peer = new CPeer(peerFd);
    }

    void TearDown() override
    {
        delete session;
        delete peer;
        if (peerFd >= 0)
            CloseSocket(peerFd);
        delete reactor;
    }

    // One reactor turn's worth of interest gathering.
    void Turn()
    {
        int readId = 0;
        int writeId = 0;
        session->GetIds(&readId, &writeId);
    }

    // Small socket buffers: a few large packages fill them.
    void ShrinkSocketBuffers()
    {
        int small = 4096;
        SocketSetOption(session->GetChannel()->GetId(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        SocketSetOption(peerFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }

    int NextId(uint16_t series)
    {
        CWEVOPubEndPoint* endPoint = session->GetWEVOProtocol()->GetPubEndPoints()->Find(series);
        return endPoint == nullptr ? -1 : endPoint->GetNextId();
    }

    CSelectReactor* reactor = nullptr;
    CWEVOSession* session = nullptr;
    CPeer* peer = nullptr;
    int peerFd = -1;
    CRecordingSessionCallback callback;
};
} // namespace

TEST_F(WEVOSessionFixture, TheStackIsWEVOOverCompressionOverXMP)
{
    EXPECT_EQ(155, session->GetWEVOProtocol()->GetHeaderReserve());
    EXPECT_EQ(1, session->GetWEVOProtocol()->GetActiveID());
    EXPECT_EQ(2, session->GetCompressProtocol()->GetActiveID());
    EXPECT_EQ(static_cast<CEventHandler*>(static_cast<CSession*>(session)),
              session->GetWEVOProtocol()->GetEventTarget());
}

TEST_F(WEVOSessionFixture, DirectSendGoesOutAsOneUnit)
{
    CWEVOPackage package;
    package.AllocateMax(4000, 1000);
    package.PreparePackage(0x3000, 'L', WEVO_VERSION);
    package.SetRequestID(0);
    std::memset(package.AddField(0x0102, 10), 'z', 10);
    ASSERT_EQ(0, session->SendPackage(&package));
    std::vector<TPackageImage> got = peer->Read(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].header.SequenceSeries);
    EXPECT_EQ(0u, got[0].header.SequenceNo);
    EXPECT_EQ(0x3000u, got[0].header.TID);
    EXPECT_EQ(0x11, got[0].header.Version);
    EXPECT_EQ(1, got[0].header.FieldCount);
    EXPECT_EQ(14u, got[0].content.size());
    EXPECT_EQ(0, peer->m_nBadUnits);
}

TEST_F(WEVOSessionFixture, EachTurnPublishesFortyPerFlowDialogFirst)
{
    CCachedFlow dialog(false, 0, 10000);
    CCachedFlow query(false, 0, 10000);
    for (int i = 0; i < 100; i++) {
        AppendRequest(&query, 0x2000 + i, i);
        AppendRequest(&dialog, 0x1000 + i, i);
    }
    session->Publish(&query, 4, 0);
    session->Publish(&dialog, 1, 0);
    // Publishing binds the flows to the reactor, so appends wake it.
    EXPECT_EQ(reactor, dialog.GetReactor());
    EXPECT_EQ(reactor, query.GetReactor());

    const int batches[] = {40, 40, 20};
    uint32_t sent = 0;
    for (int batch : batches) {
        Turn();
        std::vector<TPackageImage> got = peer->Read(static_cast<size_t>(2 * batch));
        ASSERT_EQ(static_cast<size_t>(2 * batch), got.size());
        for (int i = 0; i < batch; i++) {
            EXPECT_EQ(1, got[i].header.SequenceSeries);
            EXPECT_EQ(sent + i + 1, got[i].header.SequenceNo);
            EXPECT_EQ(4, got[batch + i].header.SequenceSeries);
            EXPECT_EQ(sent + i + 1, got[batch + i].header.SequenceNo);
        }
        sent += batch;
    }
    Turn();
    EXPECT_TRUE(peer->ReadNow().empty());
    EXPECT_EQ(0, peer->m_nBadUnits);
}

TEST_F(WEVOSessionFixture, NothingIsPublishedWhileTheSendCacheHoldsBytes)
{
    ShrinkSocketBuffers();
    CCachedFlow dialog(false, 0, 10000);
    for (int i = 0; i < 100; i++)
        AppendRequest(&dialog, 0x1000 + i, i, 3000);
    session->Publish(&dialog, 1, 0);

    Turn();
    EXPECT_EQ(40, NextId(1));
    ASSERT_FALSE(session->GetChannelProtocol()->IsCacheEmpty());
    int readId = 0;
    int writeId = 0;
    session->GetIds(&readId, &writeId);
    EXPECT_NE(0, writeId);
    EXPECT_EQ(40, NextId(1));

    // The peer reads; the cache drains through writable events.
    std::vector<TPackageImage> got;
    for (int i = 0; i < 1000 && !session->GetChannelProtocol()->IsCacheEmpty(); i++) {
        std::vector<TPackageImage> more = peer->Read(1, 10);
        got.insert(got.end(), more.begin(), more.end());
        session->HandleOutput();
    }
    ASSERT_TRUE(session->GetChannelProtocol()->IsCacheEmpty());
    Turn();
    EXPECT_EQ(80, NextId(1));
    for (int i = 0; i < 1000 && got.size() < 80; i++) {
        std::vector<TPackageImage> more = peer->Read(1, 10);
        got.insert(got.end(), more.begin(), more.end());
        session->HandleOutput();
    }
    ASSERT_EQ(80u, got.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(i + 1, got[i].header.SequenceNo);
    EXPECT_EQ(0, peer->m_nBadUnits);
}

TEST_F(WEVOSessionFixture, SubscribedSeriesAreDeliveredInSequence)
{
    CCountingSubscriber subscriber(2, 7);
    session->Subscribe(&subscriber);
    Bytes stream;
    for (uint32_t sequenceNo : {8u, 7u, 9u, 9u, 10u}) {
        Bytes unit = CPeer::Unit(MakeWire(2, sequenceNo, 0x6000 + sequenceNo));
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    Bytes other = CPeer::Unit(MakeWire(3, 1, 0x7001));
    stream.insert(stream.end(), other.begin(), other.end());
    peer->Write(stream);
    session->HandleInput();
    EXPECT_EQ((std::vector<uint32_t>{8, 9, 10}), subscriber.m_sequenceNos);
    ASSERT_EQ(1u, callback.m_packages.size());
    EXPECT_EQ(0x7001u, callback.m_packages[0].header.TID);
    EXPECT_TRUE(callback.Disconnects().empty());

    // A gap ends the session; the count stays for the reconnection.
    peer->Write(CPeer::Unit(MakeWire(2, 12, 0x600C)));
    session->HandleInput();
    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(EVENT_WEVO_SEQUENCE_GAP, callback.Disconnects()[0].second);
    EXPECT_EQ(static_cast<CSession*>(session), callback.Disconnects()[0].first);
    EXPECT_EQ(10, subscriber.m_nCount);
    EXPECT_TRUE(session->IsDisconnected());
}

TEST_F(WEVOSessionFixture, PackagesBehindAGapInTheSameReadAreNotDelivered)
{
    CCountingSubscriber subscriber(2, 0);
    session->Subscribe(&subscriber);
    Bytes stream;
    for (uint32_t sequenceNo : {1u, 3u, 2u}) {
        Bytes unit = CPeer::Unit(MakeWire(2, sequenceNo, 0x6000));
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    peer->Write(stream);
    session->HandleInput();
    EXPECT_EQ((std::vector<uint32_t>{1}), subscriber.m_sequenceNos);
    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(0xA002, callback.Disconnects()[0].second);
}

TEST_F(WEVOSessionFixture, WithoutACallbackUnsubscribedPackagesAreDropped)
{
    session->SetCallback(nullptr);
    CCountingSubscriber subscriber(2, 0);
    session->Subscribe(&subscriber);
    Bytes stream = CPeer::Unit(MakeWire(0, 0, 0x3001));
    Bytes next = CPeer::Unit(MakeWire(2, 1, 0x6001));
    stream.insert(stream.end(), next.begin(), next.end());
    peer->Write(stream);
    session->HandleInput();
    EXPECT_TRUE(callback.m_packages.empty());
    EXPECT_EQ((std::vector<uint32_t>{1}), subscriber.m_sequenceNos);
    EXPECT_TRUE(callback.Disconnects().empty());
}

TEST_F(WEVOSessionFixture, ARefusingCallbackDoesNotStallTheSession)
{
    callback.m_nResult = -1;
    Bytes stream = CPeer::Unit(MakeWire(0, 0, 0x3001));
    Bytes next = CPeer::Unit(MakeWire(0, 0, 0x3002));
    stream.insert(stream.end(), next.begin(), next.end());
    peer->Write(stream);
    session->HandleInput();
    ASSERT_EQ(2u, callback.m_packages.size());
    EXPECT_EQ(0x3002u, callback.m_packages[1].header.TID);
}

TEST_F(WEVOSessionFixture, ZeroRunCodedUnitsAreDecoded)
{
    // A package whose only field is 16 zero bytes, coded with method 3.
    CWEVOPackage package;
    package.AllocateMax(200, 20);
    package.PreparePackage(0x3005, 'L', WEVO_VERSION);
    std::memset(package.AddField(0x0001, 16), 0, 16);
    package.MakePackage();
    Bytes plain(package.Address(), package.Address() + package.Length());
    Bytes coded;
    for (size_t i = 0; i < plain.size();) {
        if (plain[i] == 0) {
            size_t n = 0;
            while (i + n < plain.size() && plain[i + n] == 0 && n < 15)
                n++;
            coded.push_back(static_cast<unsigned char>(0xE0 + n));
            i += n;
        } else {
            if (plain[i] >= 0xE0 && plain[i] <= 0xEF)
                coded.push_back(0xE0);
            coded.push_back(plain[i]);
            i++;
        }
    }
    ASSERT_LT(coded.size(), plain.size());
    peer->Write(CPeer::Unit(coded, 3));
    session->HandleInput();
    ASSERT_EQ(1u, callback.m_packages.size());
    EXPECT_EQ(0x3005u, callback.m_packages[0].header.TID);
    EXPECT_EQ(Bytes(plain.begin() + 20, plain.end()), callback.m_packages[0].content);
}

// Bad input from the front ends the session with its reason, nothing worse.
TEST_F(WEVOSessionFixture, MalformedPackagesEndTheSessionWithTheWEVOReason)
{
    struct Case
    {
        const char* name;
        int lengthDelta; // added to the header's content length
        int countDelta;  // added to the header's field count
        int extraBytes;  // bytes behind the content inside the unit
    };
    const Case cases[] = {
        {"length beyond the unit", 1, 0, 0},
        {"length short of the unit", -1, 0, 0},
        {"bytes behind the content", 0, 0, 3},
        {"length at its maximum", 0xFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        callback.Clear();
        callback.m_packages.clear();
        SetUp();
        Bytes wire = MakeWire(0, 0, 0x3001, 0, 2, 6);
        int length = ((wire[14] << 8) | wire[15]) + c.lengthDelta;
        wire[14] = static_cast<unsigned char>(length >> 8);
        wire[15] = static_cast<unsigned char>(length);
        wire[13] = static_cast<unsigned char>(wire[13] + c.countDelta);
        for (int i = 0; i < c.extraBytes; i++)
            wire.push_back(0xAA);
        Bytes stream = CPeer::Unit(wire);
        Bytes good = CPeer::Unit(MakeWire(0, 0, 0x3002));
        stream.insert(stream.end(), good.begin(), good.end());
        peer->Write(stream);
        session->HandleInput();
        EXPECT_TRUE(callback.m_packages.empty());
        ASSERT_EQ(1u, callback.Disconnects().size());
        EXPECT_EQ(EVENT_WEVO_ERROR_PACKAGE, callback.Disconnects()[0].second);
        EXPECT_TRUE(session->IsDisconnected());
    }
}

TEST_F(WEVOSessionFixture, HeartbeatWarningReachesTheSessionCallback)
{
    session->HandleEvent(EVENT_HEARTBEAT_WARNING, 25, nullptr);
    ASSERT_EQ(1u, callback.Warnings().size());
    EXPECT_EQ(static_cast<CSession*>(session), callback.Warnings()[0].session);
    EXPECT_EQ(0x2101, callback.Warnings()[0].eventId);
    EXPECT_EQ(25, callback.Warnings()[0].param);
    EXPECT_TRUE(callback.Disconnects().empty());
}

TEST_F(WEVOSessionFixture, SessionEventsEndTheSessionWithTheirId)
{
    const int events[] = {0x1001, 0x1002, 0x2001, 0x2002, 0x2003, 0xA001, 0xA002};
    for (int event : events) {
        SCOPED_TRACE(event);
        TearDown();
        callback.Clear();
        SetUp();
        CCountingSubscriber subscriber(2, 0);
        session->Subscribe(&subscriber);
        session->HandleEvent(event, 0, nullptr);
        ASSERT_EQ(1u, callback.Disconnects().size());
        EXPECT_EQ(event, callback.Disconnects()[0].second);
        EXPECT_EQ(0, session->GetWEVOProtocol()->GetSubEndPoints()->GetCount());
    }
}

TEST_F(WEVOSessionFixture, LocalDisconnectPublishesOnceMoreThenClearsTheEndPoints)
{
    CCachedFlow dialog(false, 0, 10000);
    for (int i = 0; i < 50; i++)
        AppendRequest(&dialog, 0x1000 + i, i);
    CCountingSubscriber subscriber(2, 0);
    session->Subscribe(&subscriber);
    session->Publish(&dialog, 1, 0);
    session->Disconnect(0);
    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(0, callback.Disconnects()[0].second);
    EXPECT_EQ(0, session->GetWEVOProtocol()->GetPubEndPoints()->GetCount());
    EXPECT_EQ(0, session->GetWEVOProtocol()->GetSubEndPoints()->GetCount());
    std::vector<TPackageImage> got = peer->Read(50, 200);
    EXPECT_EQ(40u, got.size());
    // A second disconnection does nothing.
    EXPECT_EQ(0, session->Disconnect(0x1001));
    EXPECT_EQ(1u, callback.Disconnects().size());
    // Nothing is published any more.
    Turn();
    EXPECT_TRUE(peer->ReadNow().empty());
}

TEST_F(WEVOSessionFixture, LocalDisconnectWhoseFlushFailsEndsWithTheWriteFailureOnce)
{
    CCachedFlow dialog(false, 0, 10000);
    for (int i = 0; i < 5; i++)
        AppendRequest(&dialog, 0x1000 + i, i);
    session->Publish(&dialog, 1, 0);
    // The front is gone: the bytes published stay in the send cache.
    CloseSocket(peerFd);
    peerFd = -1;
    EXPECT_LT(session->Disconnect(0), 0);
    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(0x1002, callback.Disconnects()[0].second);
    EXPECT_EQ(0, session->GetWEVOProtocol()->GetPubEndPoints()->GetCount());
}

// A request published on the caller's thread goes out at once, without a
// reactor turn, numbered as the reactor's turn would number it.
TEST_F(WEVOSessionFixture, PublishNowSendsWithoutAReactorTurn)
{
    CCachedFlow dialog(false, 0, 10000);
    session->Publish(&dialog, 1, 0);
    for (int i = 0; i < 3; i++) {
        AppendRequest(&dialog, 0x1000 + i, i);
        EXPECT_TRUE(session->PublishNow());
        std::vector<TPackageImage> got = peer->Read(1);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(static_cast<uint32_t>(i + 1), got[0].header.SequenceNo);
        EXPECT_EQ(0x1000u + i, got[0].header.TID);
    }
    EXPECT_EQ(3, NextId(1));
    EXPECT_EQ(0, peer->m_nBadUnits);
}

// What the socket does not take stays in the send cache, with write
// interest for the reactor; publishing now then waits for the cache to
// drain, so nothing overtakes the bytes waiting.
TEST_F(WEVOSessionFixture, PublishNowLeavesAPartialWriteToTheReactor)
{
    ShrinkSocketBuffers();
    CCachedFlow dialog(false, 0, 10000);
    session->Publish(&dialog, 1, 0);
    for (int i = 0; i < 60; i++)
        AppendRequest(&dialog, 0x1000 + i, i, 3000);
    EXPECT_TRUE(session->PublishNow());
    EXPECT_EQ(40, NextId(1));
    ASSERT_FALSE(session->GetChannelProtocol()->IsCacheEmpty());
    int readId = 0;
    int writeId = 0;
    session->GetChannelProtocol()->GetIds(&readId, &writeId);
    EXPECT_NE(0, writeId);
    EXPECT_FALSE(session->PublishNow());
    EXPECT_EQ(40, NextId(1));

    std::vector<TPackageImage> got;
    for (int i = 0; i < 2000 && got.size() < 60; i++) {
        std::vector<TPackageImage> more = peer->Read(1, 10);
        got.insert(got.end(), more.begin(), more.end());
        session->HandleOutput();
        if (session->GetChannelProtocol()->IsCacheEmpty())
            session->PublishNow();
    }
    ASSERT_EQ(60u, got.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(i + 1, got[i].header.SequenceNo);
    EXPECT_EQ(0, peer->m_nBadUnits);
}

// At a lost session the requests taken from a flow split at the channel's
// written count: those the peer got whole are not named, every other one
// is, once; what the flow still holds was never taken and is not named.
TEST_F(WEVOSessionFixture, ALostSessionNamesThePublishedRequestsNotWrittenWhole)
{
    ShrinkSocketBuffers();
    CCachedFlow dialog(false, 0, 10000);
    session->Publish(&dialog, 1, 0);
    for (int i = 0; i < 60; i++)
        AppendRequest(&dialog, 0x1000, 500 + i, 3000);
    EXPECT_TRUE(session->PublishNow());
    ASSERT_EQ(40, NextId(1));
    ASSERT_FALSE(session->GetChannelProtocol()->IsCacheEmpty());

    std::vector<TPublishedRequest> unwritten;
    session->TakeUnwrittenRequests(&unwritten);
    EXPECT_TRUE(unwritten.empty()); // not yet lost: nothing is handed out
    session->Disconnect(0x1001);
    ASSERT_EQ(1u, callback.Disconnects().size());
    // Every byte written before the channel closed, up to the end.
    std::vector<TPackageImage> got = peer->Read(1000, 2000);
    session->TakeUnwrittenRequests(&unwritten);

    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(unwritten.empty());
    std::vector<uint32_t> all;
    for (const TPackageImage& image : got)
        all.push_back(image.header.RequestID);
    for (const TPublishedRequest& request : unwritten) {
        EXPECT_EQ(1, request.nSeries);
        all.push_back(request.nRequestID);
    }
    ASSERT_EQ(40u, all.size());
    for (uint32_t i = 0; i < 40; i++)
        EXPECT_EQ(500 + i, all[i]);
    std::vector<TPublishedRequest> again;
    session->TakeUnwrittenRequests(&again);
    EXPECT_TRUE(again.empty());
}

// A write that fails on the caller's thread is not lost: the bytes stay in
// the send cache, and the reactor's write turn ends the session with the
// write failure.
TEST_F(WEVOSessionFixture, PublishNowWriteFailureEndsTheSessionInTheReactorTurn)
{
#ifdef _WIN32
    // The pair is a TCP connection there: a write to a peer that has just
    // closed is still taken (the reset comes later), where a closed local
    // socket pair refuses it at once.
    GTEST_SKIP() << "needs a write to a closed peer to fail at once";
#endif
    CCachedFlow dialog(false, 0, 10000);
    session->Publish(&dialog, 1, 0);
    CloseSocket(peerFd);
    peerFd = -1;
    AppendRequest(&dialog, 0x1000, 0);
    EXPECT_TRUE(session->PublishNow());
    EXPECT_TRUE(callback.Disconnects().empty());
    ASSERT_FALSE(session->GetChannelProtocol()->IsCacheEmpty());
    int readId = 0;
    int writeId = 0;
    session->GetIds(&readId, &writeId);
    ASSERT_NE(0, writeId);
    EXPECT_LT(session->HandleOutput(), 0);
    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(0x1002, callback.Disconnects()[0].second);
    EXPECT_FALSE(session->PublishNow());
}

namespace {
// A session driven by a running reactor thread.
struct WEVOSessionThreadFixture : public ::testing::Test
{
    void SetUp() override
    {
        int fds[2];
        ASSERT_TRUE(kqtest::StreamSocketPair(fds));
        peerFd = fds[1];
        reactor = new CSelectReactor();
        session = new CWEVOSession(reactor, new CSocketPairChannel(fds[0]));
        session->SetSessionCallback(&callback);
        session->SetCallback(&callback);
        reactor->RegisterIO(session);
        peer = new CPeer(peerFd);
    }

    void Start() { ASSERT_TRUE(kqtest::StartLoop(reactor)); }

    void TearDown() override
    {
        if (reactor->IsRunning() || started) {
            reactor->Stop(0);
            reactor->Join();
        }
        if (!sessionGone)
            delete session;
        delete peer;
        CloseSocket(peerFd);
        delete reactor;
    }

    CSelectReactor* reactor = nullptr;
    CWEVOSession* session = nullptr;
    CPeer* peer = nullptr;
    int peerFd = -1;
    bool started = false;
    bool sessionGone = false;
    CRecordingSessionCallback callback;
    // Outlives the reactor thread, which reads it until TearDown stops it.
    CCachedFlow dialog{false, 0, 10000};
};
} // namespace

TEST_F(WEVOSessionThreadFixture, SendsFromSeveralThreadsAndPublishingDoNotInterleave)
{
    const int kThreads = 4;
    const int kPerThread = 150;
    const int kRequests = 300;
    session->Publish(&dialog, 1, 0);
    Start();
    started = true;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([this, t]() {
            CWEVOPackage package;
            package.AllocateMax(4000, 1000);
            for (int i = 0; i < kPerThread; i++) {
                package.PreparePackage(0x100000u * (t + 1) + i, 'L', WEVO_VERSION);
                package.SetRequestID(static_cast<uint32_t>(i));
                std::memset(package.AddField(0x0101, static_cast<uint16_t>(10 + i % 50)), 't', 10 + i % 50);
                session->SendPackage(&package);
            }
        });
    }
    threads.emplace_back([this]() {
        for (int i = 0; i < kRequests; i++)
            AppendRequest(&dialog, 0x1000 + i, i, 20 + i % 30);
    });
    for (std::thread& thread : threads)
        thread.join();

    std::vector<TPackageImage> got = peer->Read(kThreads * kPerThread + kRequests, 5000);
    ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread + kRequests), got.size());
    EXPECT_EQ(0, peer->m_nBadUnits);
    std::map<int, int> nextPerThread;
    uint32_t nextDialog = 1;
    for (const TPackageImage& image : got) {
        if (image.header.SequenceSeries == 1) {
            EXPECT_EQ(nextDialog, image.header.SequenceNo);
            EXPECT_EQ(0x1000u + nextDialog - 1, image.header.TID);
            nextDialog++;
        } else {
            int t = static_cast<int>(image.header.TID / 0x100000u);
            int i = static_cast<int>(image.header.TID % 0x100000u);
            EXPECT_EQ(nextPerThread[t], i);
            EXPECT_EQ(static_cast<uint32_t>(i), image.header.RequestID);
            EXPECT_EQ(static_cast<size_t>(4 + 10 + i % 50), image.content.size());
            nextPerThread[t] = i + 1;
        }
    }
    EXPECT_EQ(static_cast<uint32_t>(kRequests + 1), nextDialog);
    for (int t = 1; t <= kThreads; t++)
        EXPECT_EQ(kPerThread, nextPerThread[t]);
}

// Several threads append and publish at once while the reactor runs: every
// request goes out once, in flow order, whole.
TEST_F(WEVOSessionThreadFixture, PublishNowFromSeveralThreadsKeepsTheFlowOrder)
{
    const int kThreads = 4;
    const int kPerThread = 100;
    session->Publish(&dialog, 1, 0);
    Start();
    started = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([this]() {
            for (int i = 0; i < kPerThread; i++) {
                AppendRequest(&dialog, 0x1000, i, 20 + i % 30);
                session->PublishNow();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<TPackageImage> got = peer->Read(kThreads * kPerThread, 5000);
    ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread), got.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(i + 1, got[i].header.SequenceNo);
    EXPECT_EQ(0, peer->m_nBadUnits);
}

TEST_F(WEVOSessionThreadFixture, AnAppendWakesTheReactorAndTheRequestGoesOut)
{
    session->Publish(&dialog, 1, 0);
    Start();
    started = true;
    for (int i = 0; i < 20; i++) {
        AppendRequest(&dialog, 0x1000 + i, i);
        std::vector<TPackageImage> got = peer->Read(1, 5000);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(static_cast<uint32_t>(i + 1), got[0].header.SequenceNo);
    }
}

TEST_F(WEVOSessionThreadFixture, ReceivedPackagesReachSubscribersOnTheReactorThread)
{
    CCountingSubscriber subscriber(3, 0);
    session->Subscribe(&subscriber);
    Start();
    started = true;
    Bytes stream;
    for (uint32_t i = 1; i <= 500; i++) {
        Bytes unit = CPeer::Unit(MakeWire(3, i, 0x8000));
        stream.insert(stream.end(), unit.begin(), unit.end());
        if (i % 50 == 0) {
            Bytes repeat = CPeer::Unit(MakeWire(3, i, 0x8000));
            stream.insert(stream.end(), repeat.begin(), repeat.end());
        }
    }
    peer->Write(stream);
    kqtest::WaitUntil([&] { return subscriber.GetReceivedCount() >= 500; });
    // The reactor may still be reading the last repeats, and with them the
    // subscriber: it stops before the subscriber goes.
    reactor->Stop(0);
    reactor->Join();
    started = false;
    EXPECT_EQ(500, subscriber.GetReceivedCount());
    EXPECT_TRUE(callback.Disconnects().empty());
}

TEST_F(WEVOSessionThreadFixture, DisconnectWhileAnotherThreadAppendsAndTheReactorPublishes)
{
    CCountingSubscriber subscriber(2, 0);
    session->Subscribe(&subscriber);
    session->Publish(&dialog, 1, 0);
    // The session is the reactor's: the owner disconnects it there.
    kqtest::RunOnReactor runner(reactor);
    Start();
    started = true;
    std::atomic<bool> stop(false);
    std::atomic<int> appended(0);
    std::thread writer([&]() {
        for (int i = 0; i < 2000 && !stop.load(); i++) {
            AppendRequest(&dialog, 0x1000, i);
            appended.fetch_add(1);
        }
    });
    std::thread reader([&]() {
        while (!stop.load())
            peer->Read(1, 10);
    });
    // The disconnection comes while the writer is busy.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return appended.load() >= 100; }));
    runner.Run([&] { session->Disconnect(0); });
    stop.store(true);
    writer.join();
    reader.join();
    // The session deletes itself on the reactor thread; the posted stop
    // comes after its deletion event.
    sessionGone = true;
    reactor->Stop(255);
    reactor->Join();
    started = false;
    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(0, callback.Disconnects()[0].second);
}

namespace {
// A session that tells when it has been deleted.
class CDeletionSignallingSession : public CWEVOSession
{
public:
    CDeletionSignallingSession(CReactor* reactor, CChannel* channel, std::atomic<bool>* deleted)
        : CWEVOSession(reactor, channel), m_pDeleted(deleted)
    {
    }
    ~CDeletionSignallingSession() override { m_pDeleted->store(true); }

private:
    std::atomic<bool>* m_pDeleted;
};
} // namespace

// The flow a session published outlives the session and its reactor; an
// append afterwards must not wake the dead reactor.
TEST(WEVOSessionFlow, APublishedFlowLetsGoOfTheReactorWhenTheEndPointsAreCleared)
{
    struct TCase
    {
        const char* name;
        int reason;
    };
    for (const TCase& c : {TCase{"by the owner", 0}, TCase{"on a read failure", 0x1001}}) {
        CCachedFlow flow(false, 0, 10000);
        CCachedFlow other(false, 0, 10000);
        CSelectReactor otherReactor;
        {
            int fds[2];
            ASSERT_TRUE(kqtest::StreamSocketPair(fds));
            CSelectReactor* reactor = new CSelectReactor();
            CWEVOSession* session = new CWEVOSession(reactor, new CSocketPairChannel(fds[0]));
            session->Publish(&flow, 1, 0);
            session->Publish(&other, 4, 0);
            EXPECT_EQ(reactor, flow.GetReactor()) << c.name;
            // A flow that meanwhile belongs to another reactor keeps it.
            other.SetReactor(&otherReactor);
            session->Disconnect(c.reason);
            EXPECT_EQ(nullptr, flow.GetReactor()) << c.name;
            delete session; // its deletion event is never dispatched here
            delete reactor;
            CloseSocket(fds[1]);
        }
        EXPECT_EQ(nullptr, flow.GetReactor()) << c.name;
        EXPECT_EQ(&otherReactor, other.GetReactor()) << c.name;
        EXPECT_EQ(0, AppendRequest(&flow, 0x1000, 1)) << c.name;
    }
}

// Another thread cannot hold a session pointer while the reactor loops:
// the reactor may end and delete the session at any moment (a peer that
// closes), even between the caller's look at the session and its request.
// Such a thread goes by id through the session factory; a Disconnect
// through the pointer is a fault that debug builds stop at, for the plain
// session and the front session alike.
#ifndef NDEBUG
namespace {
void DisconnectOffTheReactorThread(bool front)
{
    CSelectReactor reactor;
    int fds[2];
    if (!kqtest::StreamSocketPair(fds))
        return;
    CSession* session = front ? new CWEVOSession(&reactor, new CSocketPairChannel(fds[0]))
                              : new CSession(&reactor, new CSocketPairChannel(fds[0]), 4096);
    reactor.RegisterIO(session);
    if (!kqtest::StartLoop(&reactor))
        return;
    session->Disconnect(0);
}
} // namespace
#endif

TEST(WEVOSessionThreadDeathTest, DisconnectThroughThePointerOnAnotherThreadEndsTheProcessInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool front : {false, true})
        EXPECT_DEATH(DisconnectOffTheReactorThread(front),
                     "Session disconnection called off the reactor's thread while its loop runs")
            << (front ? "front session" : "plain session");
#endif
}

// Builds that do not stop at the fault hand such a Disconnect to the
// reactor's thread and return once it is done there.
TEST(WEVOSessionThread, AMisusedDisconnectFromAnotherThreadRunsOnTheReactorThreadInReleaseBuilds)
{
#ifndef NDEBUG
    GTEST_SKIP() << "debug builds end the process instead";
#endif
    class CThreadRecordingCallback : public CRecordingSessionCallback
    {
    public:
        void OnSessionDisconnected(CSession* session, int reason) override
        {
            disconnectedOnReactor = session->GetReactor()->IsCurrentThread();
            CRecordingSessionCallback::OnSessionDisconnected(session, reason);
        }
        std::atomic<bool> disconnectedOnReactor{false};
    };
    CSelectReactor reactor;
    kqtest::LoopGuard guard(&reactor);
    int fds[2];
    ASSERT_TRUE(kqtest::StreamSocketPair(fds));
    std::atomic<bool> deleted(false);
    CThreadRecordingCallback callback;
    CCachedFlow dialog(false, 0, 10000);
    CWEVOSession* session = new CDeletionSignallingSession(&reactor, new CSocketPairChannel(fds[0]), &deleted);
    session->SetSessionCallback(&callback);
    session->SetCallback(&callback);
    session->Publish(&dialog, 1, 0);
    reactor.RegisterIO(session);
    ASSERT_TRUE(kqtest::StartLoop(&reactor));

    int result = -1;
    std::thread owner([&] { result = session->Disconnect(0); });
    owner.join();
    EXPECT_EQ(1, result); // the deletion was queued
    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(0, callback.Disconnects()[0].second);
    EXPECT_TRUE(callback.disconnectedOnReactor.load());
    EXPECT_EQ(nullptr, dialog.GetReactor());
    EXPECT_TRUE(kqtest::WaitUntil([&] { return deleted.load(); }));
    CloseSocket(fds[1]);
}

namespace {
// A session whose disconnection stops between taking the published
// requests and deleting its end points, until the test lets it go on.
class CHeldAtTeardownSession : public CWEVOSession
{
public:
    CHeldAtTeardownSession(CReactor* reactor, CChannel* channel) : CWEVOSession(reactor, channel)
    {
        SetBeforeEndPointsCleared([this] { afterTaking.Hold(); });
    }

    kqtest::HeldStep afterTaking;
};

// A flow that counts the packages read from it.
class CReadCountingFlow : public CCachedFlow
{
public:
    CReadCountingFlow() : CCachedFlow(false, 0, 10000) {}
    int Get(int id, void* buffer, int length) override
    {
        int result = CCachedFlow::Get(id, buffer, length);
        if (result >= 0)
            reads.fetch_add(1);
        return result;
    }
    std::atomic<int> reads{0};
};
} // namespace

// A request another thread publishes while the session is torn down (the
// disconnecting thread held between taking the published requests and
// deleting the end points), on a channel that takes no byte: it is not
// lost with the end points. Either it was never taken from its flow, where
// the owner finds it, or it is named among the requests not written whole.
TEST(WEVOSessionTeardown, ARequestPublishedDuringTheTeardownIsNamedUnwrittenOrLeftInItsFlow)
{
    CSelectReactor reactor;
    kqtest::FakeChannel* channel = new kqtest::FakeChannel();
    channel->SetWriteLimit(0);
    CRecordingSessionCallback callback;
    CReadCountingFlow dialog;
    CHeldAtTeardownSession* session = new CHeldAtTeardownSession(&reactor, channel);
    session->SetSessionCallback(&callback);
    session->SetCallback(&callback);
    session->Publish(&dialog, 1, 0);

    std::thread ending([&] { session->Disconnect(0x1001); });
    const bool held = session->afterTaking.reached.Wait();
    EXPECT_TRUE(held);
    if (held) {
        AppendRequest(&dialog, 0x1000, 77);
        session->PublishNow();
    }
    session->afterTaking.letGo.Open();
    ending.join();
    ASSERT_TRUE(held);

    ASSERT_EQ(1u, callback.Disconnects().size());
    EXPECT_EQ(0x1001, callback.Disconnects()[0].second);
    EXPECT_TRUE(channel->Output().empty());
    std::vector<TPublishedRequest> unwritten;
    session->TakeUnwrittenRequests(&unwritten);
    const bool named = unwritten.size() == 1 && unwritten[0].nRequestID == 77 && unwritten[0].nSeries == 1;
    EXPECT_TRUE(named || (unwritten.empty() && dialog.reads.load() == 0))
        << "named: " << unwritten.size() << ", read from the flow: " << dialog.reads.load();
    delete session;
}
