/*
 * Checks CWEVOProtocol, the layer that frames packages for the layer below and dispatches the ones
 * it receives. Publishing goes through one CWEVOPubEndPoint per sequence series. Each reads a
 * CCachedFlow from a start index and numbers each package by its flow index plus one. PublishAll
 * sends up to 40 packages per end point per call, in an order set by series. OnRecvPackage
 * validates a unit and hands it either to the CWEVOSubEndPoint of its series, where the
 * subscriber's count decides between delivery, a dropped repeat and a gap, or to the default
 * receiver. Errors reach the event target as events.
 */
#include "wevoprotocol/CWEVOProtocol.h"

#include "WEVOTestSupport.h"
#include "datastruct/CCachedFlow.h"
#include "event/CSelectReactor.h"
#include "wevoprotocol/CWEVOPubEndPoint.h"
#include "support/SecretRuns.h"
#include "wevoprotocol/CWEVOSubEndPoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using namespace wevotest;

namespace {
// The end points own what they hold (the publishing package, the place in
// the flow): they are not copied.
static_assert(!std::is_copy_constructible<CWEVOPubEndPoint>::value && !std::is_copy_assignable<CWEVOPubEndPoint>::value,
              "a publish end point is not copied");
static_assert(!std::is_copy_constructible<CWEVOSubEndPoint>::value && !std::is_copy_assignable<CWEVOSubEndPoint>::value,
              "a subscribe end point is not copied");

// The WEVO layer on a recording lower layer, with a recording event target
// and default receiver. The reactor is not started: events are handled
// inline on the test's thread.
struct WEVOProtocolFixture : public ::testing::Test
{
    WEVOProtocolFixture()
        : reactor(), lower(&reactor), protocol(&reactor), target(&reactor), dialog(false, 0, 10000),
          query(false, 0, 10000)
    {
        protocol.AttachLower(&lower, 1);
        protocol.SetEventTarget(&target);
        protocol.SetDefaultReceiver(&receiver);
    }

    // Offers wire bytes to the layer as the compression layer would.
    int Receive(const Bytes& wire)
    {
        // A CPackage with one spare byte and no head room stands in for the compression layer's
        // unit.
        CPackage unit;
        unit.AllocateMax(static_cast<int>(wire.size()) + 1, 0);
        unit.Reset();
        if (!wire.empty())
            std::memcpy(unit.Address(), wire.data(), wire.size());
        unit.Truncate(static_cast<int>(wire.size()));
        // Cleared first, so a value from an earlier call never survives.
        lastUnitLeft = 0;
        int result = protocol.OnRecvPackage(&unit, &lower);
        // This is what the layer left unread: 0 when the unit was read through, as when a package
        // is dropped.
        lastUnitLeft = unit.Length();
        return result;
    }

    // Returns the sequence numbers pushed for one series, in push order, taken from the headers
    // the capture layer decoded.
    std::vector<uint32_t> SentSequenceNos(uint16_t series)
    {
        std::vector<uint32_t> result;
        for (const TPackageImage& image : lower.m_pushed)
            if (image.header.SequenceSeries == series)
                result.push_back(image.header.SequenceNo);
        return result;
    }

    CSelectReactor reactor;
    CCaptureLower lower;
    CWEVOProtocol protocol;
    kqtest::RecordingHandler target;
    CRecordingReceiver receiver;
    CCachedFlow dialog;
    CCachedFlow query;
    int lastUnitLeft = 0;
};

} // namespace

TEST_F(WEVOProtocolFixture, HeaderReserveAddsTwentyBytes)
{
    // The layer reserves 20 bytes for its own header.
    EXPECT_EQ(20, protocol.GetHeaderReserve());
    EXPECT_EQ(1, protocol.GetActiveID());
}

TEST_F(WEVOProtocolFixture, PublishedRequestGoesOutWithTheSeriesAndSequenceNumber)
{
    // TID 0x100A, request id 5, one field of 16 bytes, first package of series 1.
    AppendRequest(&dialog, 0x100A, 5, 16);
    // Publishes series 1 from index 0; nothing is sent until PublishAll.
    protocol.Publish(&dialog, 1, 0);
    protocol.PublishAll();
    ASSERT_EQ(1u, lower.m_raw.size());
    // The end point fills in series 1 (bytes 2-3) and sequence number 1 (bytes 8-11). The bytes
    // equal those CWEVOPackage builds for the same request.
    const Bytes header = {0x11, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x10, 0x0A, 0x00, 0x00,
                          0x00, 0x01, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05};
    ASSERT_EQ(40u, lower.m_raw[0].size());
    EXPECT_EQ(header, Bytes(lower.m_raw[0].begin(), lower.m_raw[0].begin() + 20));
}

TEST_F(WEVOProtocolFixture, FortyPackagesPerFlowAndTurnDialogBeforeQuery)
{
    for (int i = 0; i < 100; i++) {
        AppendRequest(&dialog, 0x1000 + i, i);
        AppendRequest(&query, 0x2000 + i, i);
    }
    // Published in the other order: the series decides, not the order of Publish.
    protocol.Publish(&query, 4, 0);
    protocol.Publish(&dialog, 1, 0);

    // Each turn, each flow sends up to 40 packages: 40, 40, the last 20, then none. Within a turn,
    // every dialog package goes out before any query package.
    const int expected[] = {40, 40, 20, 0};
    uint32_t sentBefore = 0;
    for (int turn = 0; turn < 4; turn++) {
        SCOPED_TRACE(turn);
        size_t before = lower.m_pushed.size();
        protocol.PublishAll();
        size_t sent = lower.m_pushed.size() - before;
        ASSERT_EQ(static_cast<size_t>(2 * expected[turn]), sent);
        for (int i = 0; i < expected[turn]; i++) {
            const TPackageImage& d = lower.m_pushed[before + i];
            const TPackageImage& q = lower.m_pushed[before + expected[turn] + i];
            EXPECT_EQ(1, d.header.SequenceSeries);
            // Numbers continue across turns. In turn 1, dialog sends numbers 41 to 80 with TIDs
            // 0x1028 to 0x104F, and request ids follow the flow index.
            EXPECT_EQ(sentBefore + i + 1, d.header.SequenceNo);
            EXPECT_EQ(0x1000u + sentBefore + i, d.header.TID);
            EXPECT_EQ(sentBefore + i, d.header.RequestID);
            EXPECT_EQ(4, q.header.SequenceSeries);
            EXPECT_EQ(sentBefore + i + 1, q.header.SequenceNo);
            EXPECT_EQ(0x2000u + sentBefore + i, q.header.TID);
        }
        sentBefore += expected[turn];
    }
}

TEST_F(WEVOProtocolFixture, PublishEndPointCountsWhatItSent)
{
    for (int i = 0; i < 45; i++)
        AppendRequest(&dialog, 0x1000, i);
    // An end point built directly, without Publish: series 1, start index 0.
    CWEVOPubEndPoint endPoint(&dialog, 1, 0, &protocol);
    // With 45 items, the first call sends 40 and the second the remaining 5. Later calls send 0
    // until the flow grows.
    EXPECT_EQ(40, endPoint.PublishPackages());
    EXPECT_EQ(5, endPoint.PublishPackages());
    EXPECT_EQ(0, endPoint.PublishPackages());
    AppendRequest(&dialog, 0x1000, 45);
    EXPECT_EQ(1, endPoint.PublishPackages());
    // GetNextId is the next flow index to read: 46 after items 0 to 45.
    EXPECT_EQ(46, endPoint.GetNextId());
}

TEST_F(WEVOProtocolFixture, PublishingFromAStartIdWaitsForTheFlow)
{
    for (int i = 0; i < 3; i++)
        AppendRequest(&dialog, 0x1000 + i, i);
    // With start index 5, the end point waits until the flow holds an item at index 5.
    protocol.Publish(&dialog, 1, 5);
    protocol.PublishAll();
    EXPECT_TRUE(lower.m_pushed.empty());
    AppendRequest(&dialog, 0x1003, 3);
    AppendRequest(&dialog, 0x1004, 4);
    protocol.PublishAll();
    EXPECT_TRUE(lower.m_pushed.empty());
    AppendRequest(&dialog, 0x1005, 5);
    protocol.PublishAll();
    ASSERT_EQ(1u, lower.m_pushed.size());
    // The item at index 5 goes out as number 6, so numbers come from the index, not from a count
    // of packages sent.
    EXPECT_EQ(6u, lower.m_pushed[0].header.SequenceNo);
    EXPECT_EQ(0x1005u, lower.m_pushed[0].header.TID);
}

TEST_F(WEVOProtocolFixture, PublishTwiceKeepsTheFirstFlowAndMovesTheReader)
{
    for (int i = 0; i < 4; i++) {
        AppendRequest(&dialog, 0x1000 + i, i);
        AppendRequest(&query, 0x2000 + i, i);
    }
    protocol.Publish(&dialog, 1, 0);
    protocol.PublishAll();
    ASSERT_EQ(4u, lower.m_pushed.size());
    // A second Publish for series 1 keeps the dialog flow, ignores query and only moves the reader
    // back to index 2.
    protocol.Publish(&query, 1, 2);
    EXPECT_EQ(1, protocol.GetPubEndPoints()->GetCount());
    protocol.PublishAll();
    ASSERT_EQ(6u, lower.m_pushed.size());
    // Dialog's items 2 and 3 go out again; item 2 carries number 3, from its index.
    EXPECT_EQ(0x1002u, lower.m_pushed[4].header.TID);
    EXPECT_EQ(3u, lower.m_pushed[4].header.SequenceNo);
    EXPECT_EQ(0x1003u, lower.m_pushed[5].header.TID);
}

TEST_F(WEVOProtocolFixture, ANewPhaseRestartsTheSequenceNumbers)
{
    AppendRequest(&dialog, 0x1000, 0);
    AppendRequest(&dialog, 0x1001, 1);
    protocol.Publish(&dialog, 1, 0);
    protocol.PublishAll();
    // After the phase change the numbering restarts, so the third item goes out as 1, not 3.
    dialog.SetCommPhaseNo(7);
    AppendRequest(&dialog, 0x1002, 2);
    protocol.PublishAll();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 1}), SentSequenceNos(1));
}

TEST_F(WEVOProtocolFixture, ARefusedSendEndsTheTurnAndTheItemIsNotSentAgain)
{
    for (int i = 0; i < 5; i++)
        AppendRequest(&dialog, 0x1000 + i, i);
    protocol.Publish(&dialog, 1, 0);
    // A failing Push ends the turn, and the capture layer keeps no image of the refused package.
    lower.m_nResult = -1;
    protocol.PublishAll();
    EXPECT_TRUE(lower.m_pushed.empty());
    lower.m_nResult = 0;
    protocol.PublishAll();
    // The refused item 0 is not retried. The next turn starts at item 1, number 2, and sends the
    // remaining 4.
    ASSERT_EQ(4u, lower.m_pushed.size());
    EXPECT_EQ(0x1001u, lower.m_pushed[0].header.TID);
    EXPECT_EQ(2u, lower.m_pushed[0].header.SequenceNo);
}

TEST_F(WEVOProtocolFixture, AMalformedFlowItemIsSkipped)
{
    AppendRequest(&dialog, 0x1000, 0);
    Bytes broken = MakeWire(0, 0, 0x1001, 1);
    // Byte 15 is the low byte of the content length.
    broken[15] = static_cast<unsigned char>(broken[15] + 1); // content length one too long
    dialog.Append(broken.data(), static_cast<int>(broken.size()));
    const char tiny[5] = {1, 2, 3, 4, 5};
    // These 5 bytes are shorter than any header.
    dialog.Append(const_cast<char*>(tiny), 5);
    AppendRequest(&dialog, 0x1003, 3);
    protocol.Publish(&dialog, 1, 0);
    protocol.PublishAll();
    ASSERT_EQ(2u, lower.m_pushed.size());
    EXPECT_EQ(0x1000u, lower.m_pushed[0].header.TID);
    EXPECT_EQ(1u, lower.m_pushed[0].header.SequenceNo);
    EXPECT_EQ(0x1003u, lower.m_pushed[1].header.TID);
    // Both broken items are skipped without ending the turn. 0x1003 keeps number 4, from its index
    // 3.
    EXPECT_EQ(4u, lower.m_pushed[1].header.SequenceNo);
}

TEST_F(WEVOProtocolFixture, PackagesOfUnsubscribedSeriesGoToTheDefaultReceiver)
{
    CCountingSubscriber subscriber(1, 0);
    protocol.Subscribe(&subscriber);
    // Series 0 has no subscriber, so its package reaches the default receiver with header and
    // content.
    EXPECT_EQ(0, Receive(MakeWire(0, 0, 0x3001, 7)));
    // 54 shares bucket 1 with the subscribed series 1.
    EXPECT_EQ(0, Receive(MakeWire(54, 1, 0x3002, 8)));
    // Series 1 is subscribed, so this package reaches only the subscriber.
    EXPECT_EQ(0, Receive(MakeWire(1, 1, 0x3003, 9)));
    ASSERT_EQ(2u, receiver.m_received.size());
    EXPECT_EQ(0x3001u, receiver.m_received[0].header.TID);
    EXPECT_EQ(7u, receiver.m_received[0].header.RequestID);
    EXPECT_EQ(12u, receiver.m_received[0].content.size());
    EXPECT_EQ(54, receiver.m_received[1].header.SequenceSeries);
    EXPECT_EQ((std::vector<uint32_t>{1}), subscriber.m_sequenceNos);
    // Handing packages to the default receiver raises no event.
    EXPECT_TRUE(target.Events().empty());
}

// Packages of one series in a row reuse the series' lookup; a subscription
// made between two of them, and the emptying of the tables, count from the
// next package on.
TEST_F(WEVOProtocolFixture, ASubscriptionOrEmptyingBetweenPackagesOfASeriesCountsAtOnce)
{
    // Before any subscription, series 5 packages go to the default receiver.
    EXPECT_EQ(0, Receive(MakeWire(5, 1, 0x3001)));
    EXPECT_EQ(0, Receive(MakeWire(5, 2, 0x3002)));
    CCountingSubscriber subscriber(5, 2);
    protocol.Subscribe(&subscriber);
    // With the subscriber's count at 2, packages 3 and 4 are delivered in order.
    EXPECT_EQ(0, Receive(MakeWire(5, 3, 0x3003)));
    EXPECT_EQ(0, Receive(MakeWire(5, 4, 0x3004)));
    protocol.ClearEndPoints();
    // After ClearEndPoints the next series 5 package falls back to the default receiver, though
    // the one before it went to the subscriber.
    EXPECT_EQ(0, Receive(MakeWire(5, 5, 0x3005)));
    ASSERT_EQ(3u, receiver.m_received.size());
    EXPECT_EQ(0x3001u, receiver.m_received[0].header.TID);
    EXPECT_EQ(0x3002u, receiver.m_received[1].header.TID);
    EXPECT_EQ(0x3005u, receiver.m_received[2].header.TID);
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), subscriber.SequenceNos());
}

TEST_F(WEVOProtocolFixture, WithoutADefaultReceiverAPackageIsDropped)
{
    protocol.SetDefaultReceiver(nullptr);
    EXPECT_EQ(0, Receive(MakeWire(3, 1, 0x3001)));
    // With no default receiver, the package is dropped without error: the result is 0 and the unit
    // is read through.
    EXPECT_EQ(0, lastUnitLeft);
}

// The sequence rule of a subscribed series, from a received count of 7.
TEST_F(WEVOProtocolFixture, RepeatIsDroppedGapEndsTheSession)
{
    struct Case
    {
        uint32_t sequenceNo;
        int result;
        bool delivered;
        int event; // 0: none
    };
    // A count of 7 makes 8 the next number. 8 is delivered; 7 or lower is a repeat, dropped with
    // result 0 and no event. 9 skips a number: a gap, result -1 and EVENT_WEVO_SEQUENCE_GAP. By
    // these cases the distance is taken from 8 modulo 2^32. 0x80000007 is 0x7FFFFFFF ahead, a gap,
    // while 0x80000008, 0x80000000 away, counts as behind.
    const Case cases[] = {
        {8, 0, true, 0},
        {7, 0, false, 0},
        {1, 0, false, 0},
        {0, 0, false, 0},
        {9, -1, false, EVENT_WEVO_SEQUENCE_GAP},
        // Numbers wrap at 2^32: 0xFFFFFFFF lies behind 7, the half of the
        // number space after 8 lies ahead of it.
        {0xFFFFFFFFu, 0, false, 0},
        {0x80000007u, -1, false, EVENT_WEVO_SEQUENCE_GAP},
        {0x80000008u, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequenceNo);
        // Each case builds its own reactor, layers and subscriber, so the count of 7 and the event
        // list start fresh.
        CSelectReactor localReactor;
        CCaptureLower localLower(&localReactor);
        CWEVOProtocol localProtocol(&localReactor);
        kqtest::RecordingHandler localTarget(&localReactor);
        CRecordingReceiver localReceiver;
        localProtocol.AttachLower(&localLower, 1);
        localProtocol.SetEventTarget(&localTarget);
        localProtocol.SetDefaultReceiver(&localReceiver);
        CCountingSubscriber subscriber(2, 7);
        localProtocol.Subscribe(&subscriber);

        Bytes wire = MakeWire(2, c.sequenceNo, 0x5000);
        CPackage unit;
        unit.AllocateMax(static_cast<int>(wire.size()), 0);
        unit.Reset();
        std::memcpy(unit.Address(), wire.data(), wire.size());
        EXPECT_EQ(c.result, localProtocol.OnRecvPackage(&unit, &localLower));
        // The subscriber's count rises only when a package is delivered.
        EXPECT_EQ(c.delivered ? 8 : 7, subscriber.m_nCount);
        // A subscribed series never falls back to the default receiver, not even for a repeat or a
        // gap.
        EXPECT_TRUE(localReceiver.m_received.empty());
        if (c.event != 0) {
            ASSERT_EQ(1u, localTarget.Events().size());
            EXPECT_EQ(c.event, localTarget.Events()[0].first);
            // The read stops at the gap.
            EXPECT_EQ(static_cast<int>(wire.size()), unit.Length());
        } else {
            EXPECT_TRUE(localTarget.Events().empty());
            // Whether delivered or dropped, the unit is read through.
            EXPECT_EQ(0, unit.Length());
        }
    }
}

TEST_F(WEVOProtocolFixture, ARepeatDoesNotHoldUpThePackagesBehindIt)
{
    CCountingSubscriber subscriber(3, 0);
    protocol.Subscribe(&subscriber);
    EXPECT_EQ(0, Receive(MakeWire(3, 1, 0x5000)));
    EXPECT_EQ(0, Receive(MakeWire(3, 2, 0x5000)));
    EXPECT_EQ(0, Receive(MakeWire(3, 2, 0x5000)));
    EXPECT_EQ(0, Receive(MakeWire(3, 1, 0x5000)));
    EXPECT_EQ(0, Receive(MakeWire(3, 3, 0x5000)));
    // The repeated 2 and the older 1 are dropped quietly, and 3 is still delivered after them.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), subscriber.m_sequenceNos);
    EXPECT_TRUE(target.Events().empty());
}

TEST_F(WEVOProtocolFixture, MalformedPackagesRaiseTheWEVOErrorEvent)
{
    struct Case
    {
        const char* name;
        int trim;     // bytes cut from the end of a good package
        int extra;    // bytes added at the end
        int countFix; // added to the field count
        int result;
        bool event;
    };
    // A content shorter than its length and bytes after the content are both length mismatches: -2
    // and one EVENT_WEVO_ERROR_PACKAGE. Nineteen bytes are an incomplete header: result 0, no
    // event and nothing delivered.
    const Case cases[] = {
        {"content shorter than the length says", 1, 0, 0, -2, true},
        {"bytes after the content", 0, 1, 0, -2, true},
        {"only nineteen bytes", -19, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's target and receiver are shared by the cases, so they are cleared before
        // each one.
        target.Clear();
        receiver.m_received.clear();
        Bytes wire = MakeWire(0, 0, 0x3001, 0, 2, 4);
        if (c.trim > 0)
            wire.resize(wire.size() - c.trim);
        if (c.trim < 0)
            wire.resize(static_cast<size_t>(-c.trim));
        for (int i = 0; i < c.extra; i++)
            wire.push_back(0);
        // Byte 13 is the low byte of the field count.
        wire[13] = static_cast<unsigned char>(wire[13] + c.countFix);
        EXPECT_EQ(c.result, Receive(wire));
        EXPECT_TRUE(receiver.m_received.empty());
        if (c.event) {
            ASSERT_EQ(1u, target.Events().size());
            EXPECT_EQ(EVENT_WEVO_ERROR_PACKAGE, target.Events()[0].first);
            // The event number is fixed at 0xA001.
            EXPECT_EQ(0xA001, target.Events()[0].first);
        } else {
            EXPECT_TRUE(target.Events().empty());
        }
    }
}

TEST_F(WEVOProtocolFixture, EndPointTables)
{
    CCountingSubscriber first(2, 0);
    CCountingSubscriber second(2, 5);
    CCountingSubscriber other(55, 0);
    protocol.Subscribe(&first);
    // A second subscription to series 2 is ignored: the table holds 2 entries, and series 2 stays
    // with the first subscriber.
    protocol.Subscribe(&second);
    protocol.Subscribe(&other);
    EXPECT_EQ(2, protocol.GetSubEndPoints()->GetCount());
    EXPECT_EQ(&first, protocol.GetSubEndPoints()->Find(2)->GetSubscriber());
    EXPECT_EQ(&other, protocol.GetSubEndPoints()->Find(55)->GetSubscriber());
    // 2 and 55 share bucket 2; the newer entry heads the chain.
    EXPECT_EQ(55, protocol.GetSubEndPoints()->GetBucket(2)->key);

    protocol.Publish(&dialog, 1, 0);
    protocol.Publish(&query, 4, 3);
    EXPECT_EQ(2, protocol.GetPubEndPoints()->GetCount());
    EXPECT_EQ(&query, protocol.GetPubEndPoints()->Find(4)->GetFlow());
    // Series 4 from index 3: GetNextId reports 3 before anything is sent.
    EXPECT_EQ(3, protocol.GetPubEndPoints()->Find(4)->GetNextId());

    protocol.ClearEndPoints();
    EXPECT_EQ(0, protocol.GetSubEndPoints()->GetCount());
    EXPECT_EQ(0, protocol.GetPubEndPoints()->GetCount());
    // Afterwards everything goes to the default receiver and nothing is published.
    AppendRequest(&dialog, 0x1000, 0);
    protocol.PublishAll();
    EXPECT_TRUE(lower.m_pushed.empty());
    // Series 2 now goes to the default receiver, and the first subscriber gets nothing.
    EXPECT_EQ(0, Receive(MakeWire(2, 1, 0x5000)));
    EXPECT_EQ(1u, receiver.m_received.size());
    EXPECT_TRUE(first.m_sequenceNos.empty());
}

TEST(WEVOSubEndPoint, TheSubscribersCountDecides)
{
    CCountingSubscriber subscriber(2, 7);
    CWEVOSubEndPoint endPoint(&subscriber);
    CWEVOPackage package;
    package.AllocateMax(100, 20);
    package.PreparePackage(0x5000, 'L', WEVO_VERSION);
    package.SetSequenceNo(8);
    // Count 7 and number 8: delivered, and the count becomes 8, so handing in the same package
    // again is a repeat.
    EXPECT_EQ(WEVO_SUB_DELIVERED, endPoint.HandlePackage(&package));
    EXPECT_EQ(WEVO_SUB_REPEATED, endPoint.HandlePackage(&package));
    package.SetSequenceNo(10);
    // Number 10 with a count of 8 skips 9, so it is a gap and is not delivered.
    EXPECT_EQ(WEVO_SUB_GAP, endPoint.HandlePackage(&package));
    // The end point keeps no count of its own: raising the subscriber's count to 9 makes 10 the
    // next package.
    subscriber.m_nCount = 9;
    EXPECT_EQ(WEVO_SUB_DELIVERED, endPoint.HandlePackage(&package));
    EXPECT_EQ((std::vector<uint32_t>{8, 10}), subscriber.m_sequenceNos);
}

namespace {

const char kPassword[] = "Pw7-never-stays";

// A request package whose one field holds the password. The package it is
// framed in is wiped when freed: memory the end point may be given next
// holds no copy left by the test itself.
Bytes PasswordRequest(uint32_t tid)
{
    CWEVOPackage package;
    package.AllocateMax(4000, 1000);
    package.GetBuffer()->SetHoldsSecret(true);
    package.PreparePackage(tid, 'L', WEVO_VERSION);
    // The 64-byte field is zeroed, and the password goes at offset 8 without its NUL.
    char* area = package.AddField(0x0101, 64);
    std::memset(area, 0, 64);
    std::memcpy(area + 8, kPassword, sizeof(kPassword) - 1);
    package.MakePackage();
    // The bytes are copied into the returned vector before the package is freed at return.
    return Bytes(package.Address(), package.Address() + package.Length());
}

// A lower layer that also notes whether each package came marked as a
// secret's.
class CSecretAwareLower : public CCaptureLower
{
public:
    using CCaptureLower::CCaptureLower;
    int Push(CPackage* package, CProtocol* upper) override
    {
        // Notes, for each pushed package, whether it carried a buffer marked HoldsSecret, then
        // pushes as the capture layer does.
        m_marked.push_back(package->GetBuffer() != nullptr && package->GetBuffer()->HoldsSecret());
        return CCaptureLower::Push(package, upper);
    }
    std::vector<bool> m_marked;
};

} // namespace

// A flow that wipes its released requests holds passwords: the publish end
// point's reused package keeps none of it once the request is sent (sent
// or refused), and the layers below are told the bytes are a secret's. A
// flow of ordinary requests is published as before.
TEST(WEVOPubEndPointSecrets, APasswordIsWipedFromTheReusedPackageOnceSent)
{
    struct TCase
    {
        const char* name;
        bool flowWipes;
        int lowerResult;
    };
    const TCase cases[] = {
        {"sent", true, 0},
        {"refused by the layer below", true, -1},
        {"flow of ordinary requests", false, 0},
    };
    // Each case builds its own reactor, layers and flow.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSelectReactor reactor;
        CSecretAwareLower lower(&reactor);
        lower.m_nResult = c.lowerResult;
        CWEVOProtocol protocol(&reactor);
        protocol.AttachLower(&lower, 1);
        CCachedFlow flow(false, 0, 10000);
        // The flow's wipe-on-release flag is what marks its requests as secrets for the end point.
        flow.SetWipeOnRelease(c.flowWipes);
        Bytes request = PasswordRequest(0x3000);
        flow.Append(request.data(), static_cast<int>(request.size()));
        protocol.Publish(&flow, 1, 0);
        protocol.PublishAll();

        // A refused push leaves no captured bytes, so only the sent cases check the wire.
        if (c.lowerResult == 0) {
            ASSERT_EQ(1u, lower.m_raw.size());
            // What went down still carried the password.
            EXPECT_TRUE(kqtest::HoldsSecretRun(reinterpret_cast<const char*>(lower.m_raw[0].data()),
                                               lower.m_raw[0].size(), kPassword, sizeof(kPassword) - 1));
            // The lower layer sees the secret mark only for a wiping flow.
            EXPECT_EQ(c.flowWipes, static_cast<bool>(lower.m_marked[0]));
        }
        CWEVOPubEndPoint* endPoint = protocol.GetPubEndPoints()->Find(1);
        ASSERT_NE(nullptr, endPoint);
        // The end point's wipe-after-send flag matches the flow's wipe flag.
        EXPECT_EQ(c.flowWipes, endPoint->IsWipeAfterSend());
        const CPackageBuffer* buffer = endPoint->GetPackage()->GetBuffer();
        // With a wiping flow, the reused package no longer holds the password, whether the push
        // succeeded or was refused. With an ordinary flow, the password is still in it.
        EXPECT_EQ(c.flowWipes, !kqtest::HoldsSecretRun(buffer->Data(), static_cast<size_t>(buffer->Size()), kPassword));
    }
}
