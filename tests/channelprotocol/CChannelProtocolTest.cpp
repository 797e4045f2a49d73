// The channel protocol: reading into the receive buffer, the send cache and
// its flushes, socket interest and failure events.

#include "channelprotocol/ProtocolTestSupport.h"

#include "channelprotocol/CChannelProtocol.h"

#include "support/SecretRuns.h"

#include <gtest/gtest.h>

using namespace prototest;
using namespace kqtest;

namespace {

// Each test builds its own layer stack over this fixture; clock is declared before reactor and
// reactor before target, so each member is constructed before the next one is given its address.
class ChannelProtocolTest : public ::testing::Test
{
protected:
    ChannelProtocolTest() : clock(5000), reactor(&clock), target(&reactor) {}
    ManualClock clock;
    ManualReactor reactor;
    RecordingHandler target;
};

// A layer over the channel protocol whose units are two-byte length
// prefixed (big-endian), handed to a recorder.
class CFramedPackage : public CPackage
{
public:
    // Returns -1 while the unit is incomplete, so the caller waits for more bytes. Once complete,
    // it sets the tail to the unit's end, pops the 2-byte prefix so only the content remains, and
    // returns the bytes consumed. For example, 00 03 'o' 'n' 'e' gives n = 3, a tail 5 bytes past
    // the head, the content "one" and a result of 5.
    int ValidPackage() override
    {
        if (Length() < 2)
            return -1;
        // Each byte is read as unsigned, so a length byte of 0x80 or more does not sign-extend
        // into the other byte.
        int n = (static_cast<unsigned char>(m_pHead[0]) << 8) | static_cast<unsigned char>(m_pHead[1]);
        if (Length() < 2 + n)
            return -1;
        m_pTail = m_pHead + 2 + n;
        Pop(2);
        return 2 + n;
    }
};

class CFramedProtocol : public CProtocol
{
public:
    // Reserves 2 bytes of header room for the length prefix and gives the base class a framed
    // package for each of its two package slots.
    explicit CFramedProtocol(CReactor* reactor) : CProtocol(reactor, 2, new CFramedPackage(), new CFramedPackage()) {}
};

// Builds the big-endian 16-bit length prefix, so the content must stay under 65536 bytes. For
// example, "one" becomes 00 03 'o' 'n' 'e'.
Bytes Frame(const Bytes& content)
{
    Bytes out;
    out.push_back(static_cast<char>(content.size() >> 8));
    out.push_back(static_cast<char>(content.size() & 0xFF));
    return out + content;
}

} // namespace

TEST_F(ChannelProtocolTest, SplitUnitWaitsInTheReceiveBufferForItsRest)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 64);
    bottom.SetEventTarget(&target);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    RecordingReceiver top;
    framed.SetDefaultReceiver(&top);

    // "third-unit" frames to 12 bytes, so its first 5 bytes are the prefix plus "thi". They
    // complete nothing and must stay buffered.
    Bytes third = Frame("third-unit");
    channel.Feed(Frame("one") + Frame("two") + third.substr(0, 5));
    EXPECT_EQ(0, bottom.HandleInput());
    ASSERT_EQ(2u, top.units.size());
    EXPECT_EQ("one", top.units[0]);
    EXPECT_EQ("two", top.units[1]);
    EXPECT_EQ(5, bottom.GetChannelPackage()->Length());

    channel.Feed(third.substr(5));
    EXPECT_EQ(0, bottom.HandleInput());
    ASSERT_EQ(3u, top.units.size());
    EXPECT_EQ("third-unit", top.units[2]);
    EXPECT_EQ(0, bottom.GetChannelPackage()->Length());
    EXPECT_TRUE(target.Events().empty());
}

TEST_F(ChannelProtocolTest, StreamReadsBehindTheKeptBytesAfterMovingThemToTheStart)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 32);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    RecordingReceiver top;
    framed.SetDefaultReceiver(&top);

    // The first unit takes 12 bytes. The second announces 20 bytes but brings only "abc", so 5
    // bytes stay. The next 17 bytes complete it at 2 + 20.
    channel.Feed(Frame("0123456789") + Hex({0, 20}) + "abc");
    bottom.HandleInput();
    CChannelPackage* held = bottom.GetChannelPackage();
    ASSERT_EQ(5, held->Length());
    const size_t firstTurnReads = channel.ReadRooms().size();
    channel.Feed("defghijklmnopqrst");
    bottom.HandleInput();
    ASSERT_EQ(2u, top.units.size());
    EXPECT_EQ("abcdefghijklmnopqrst", top.units[1]);
    // The second turn's first read's room was the buffer minus the 5 kept bytes.
    std::vector<int> rooms = channel.ReadRooms();
    ASSERT_GT(rooms.size(), firstTurnReads);
    EXPECT_EQ(32, rooms[0]);
    EXPECT_EQ(27, rooms[firstTurnReads]);
}

// A receiver result of -1 leaves the unit in the buffer. The next turn therefore hands "first"
// over again before the newly read "second", giving three deliveries for two units.
TEST_F(ChannelProtocolTest, RefusedUnitIsOfferedAgainWithTheBytesReadSince)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 64);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    RecordingReceiver top;
    top.result = -1;
    framed.SetDefaultReceiver(&top);

    channel.Feed(Frame("first"));
    EXPECT_EQ(-1, bottom.HandleInput());
    EXPECT_EQ(1u, top.units.size());
    top.result = 0;
    channel.Feed(Frame("second"));
    EXPECT_EQ(0, bottom.HandleInput());
    ASSERT_EQ(3u, top.units.size());
    EXPECT_EQ("first", top.units[1]);
    EXPECT_EQ("second", top.units[2]);
}

TEST_F(ChannelProtocolTest, DatagramReadDiscardsAnIncompleteUnit)
{
    FakeChannel channel(CHANNEL_TYPE_DATAGRAM);
    CChannelProtocol bottom(&reactor, &channel, 64);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    RecordingReceiver top;
    framed.SetDefaultReceiver(&top);

    // In a datagram, 6 of the 12 framed bytes are the whole read. They are dropped rather than
    // kept, so "next" arrives as the first unit and not glued to stale bytes.
    channel.Feed(Frame("whole-unit").substr(0, 6));
    bottom.HandleInput();
    EXPECT_TRUE(top.units.empty());
    channel.Feed(Frame("next"));
    bottom.HandleInput();
    ASSERT_EQ(1u, top.units.size());
    EXPECT_EQ("next", top.units[0]);
}

TEST_F(ChannelProtocolTest, ReadFailureSendsTheEventAndKeepsTheBytes)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 64);
    bottom.SetEventTarget(&target);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    // The prefix announces 9 bytes but only 'a' follows, so 3 bytes stay buffered. They must
    // survive the failed read that comes next.
    channel.Feed(Hex({0, 9, 'a'}));
    EXPECT_EQ(0, bottom.HandleInput());
    channel.SetReadFails(true);
    EXPECT_EQ(-1, bottom.HandleInput());
    ASSERT_EQ(1u, target.Events().size());
    EXPECT_EQ(EVENT_CHANNEL_READ_FAILED, target.Events()[0].first);
    EXPECT_EQ(0, target.Events()[0].second);
    EXPECT_EQ(3, bottom.GetChannelPackage()->Length());
}

TEST_F(ChannelProtocolTest, FullReceiveBufferIsAReadFailureNotAnEndlessWait)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 16);
    bottom.SetEventTarget(&target);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    // A unit announcing 100 bytes can never fit a 16-byte buffer.
    channel.Feed(Hex({0, 100}) + Bytes(40, 'x'));
    // Once the 16-byte buffer holds the start of a unit that cannot complete, no room is left to
    // read into. HandleInput reports a read failure instead of returning 0 forever.
    EXPECT_EQ(-1, bottom.HandleInput());
    ASSERT_EQ(1u, target.Events().size());
    EXPECT_EQ(EVENT_CHANNEL_READ_FAILED, target.Events()[0].first);
}

// A stream may read through a buffer larger than its largest package; a
// datagram channel keeps a buffer of the largest package.
TEST_F(ChannelProtocolTest, StreamReadsThroughTheLargerReadBufferDatagramDoesNot)
{
    FakeChannel stream;
    // Here the largest package is 16 bytes and the read buffer is 64 bytes. The three 8-byte
    // frames, 24 bytes in all, exceed one package yet come in through a single 64-byte read.
    CChannelProtocol bottom(&reactor, &stream, 16, 64);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    RecordingReceiver top;
    framed.SetDefaultReceiver(&top);
    stream.Feed(Frame("abcdef") + Frame("ghijkl") + Frame("mnopqr"));
    EXPECT_EQ(0, bottom.HandleInput());
    ASSERT_EQ(3u, top.units.size());
    EXPECT_EQ("mnopqr", top.units[2]);
    ASSERT_FALSE(stream.ReadRooms().empty());
    EXPECT_EQ(64, stream.ReadRooms()[0]);
    EXPECT_EQ(16, bottom.GetMaxPackage());

    FakeChannel datagram(CHANNEL_TYPE_DATAGRAM);
    CChannelProtocol dbottom(&reactor, &datagram, 16, 64);
    datagram.Feed(Frame("abc"));
    dbottom.HandleInput();
    ASSERT_FALSE(datagram.ReadRooms().empty());
    EXPECT_EQ(16, datagram.ReadRooms()[0]);
}

TEST_F(ChannelProtocolTest, PushCachesAndWritesWhatTheSocketTakes)
{
    FakeChannel channel;
    // The write limit of 3 makes the socket take only part of the 8 bytes. GetIds then names the
    // channel's id for writing as well while cached bytes wait, and drops the write id to 0 once
    // the flush empties the cache.
    CChannelProtocol bottom(&reactor, &channel, 4358);
    bottom.SetEventTarget(&target);
    channel.SetWriteLimit(3);
    CPackage package;
    FillPackage(&package, "abcdefgh", 0);
    EXPECT_EQ(0, bottom.Push(&package, nullptr));
    EXPECT_EQ("abc", channel.Output());
    EXPECT_FALSE(bottom.IsCacheEmpty());
    int r = 0, w = 0;
    bottom.GetIds(&r, &w);
    EXPECT_EQ(1000, r);
    EXPECT_EQ(1000, w);

    channel.SetWriteLimit(1 << 20);
    EXPECT_EQ(0, bottom.HandleOutput());
    EXPECT_EQ("abcdefgh", channel.Output());
    bottom.GetIds(&r, &w);
    EXPECT_EQ(1000, r);
    EXPECT_EQ(0, w);
}

TEST_F(ChannelProtocolTest, OneFlushWritesAtMostEightChunksOf8192WithinABlock)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 4358);
    channel.SetWriteLimit(0);
    // Five packages of 20000 bytes: one per 20000-byte block.
    for (int i = 0; i < 5; i++) {
        CPackage package;
        FillPackage(&package, Bytes(20000, static_cast<char>('a' + i)), 0);
        bottom.Push(&package, nullptr);
    }
    // This discards output from the zero-limit pushes, and callsBefore skips their write attempts,
    // so only the flush's writes are compared.
    channel.TakeOutput();
    int callsBefore = static_cast<int>(channel.WriteSizes().size());
    channel.SetWriteLimit(1 << 20);
    EXPECT_EQ(0, bottom.Flush());
    std::vector<int> sizes = channel.WriteSizes();
    sizes.erase(sizes.begin(), sizes.begin() + callsBefore);
    EXPECT_EQ((std::vector<int>{8192, 8192, 3616, 8192, 8192, 3616, 8192, 8192}), sizes);
    EXPECT_EQ(56384u, channel.Output().size());
}

TEST_F(ChannelProtocolTest, PackageLongerThanABlockIsCachedWhole)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 4358);
    channel.SetWriteLimit(0);
    Bytes big(45000, 'z');
    // The pattern i % 251 makes any reordered or repeated chunk show up. Since 45000 is below the
    // 8 × 8192 that one flush may write, a single Flush must deliver it all.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i % 251);
    CPackage package;
    FillPackage(&package, big, 0);
    EXPECT_EQ(0, bottom.Push(&package, nullptr));
    channel.SetWriteLimit(1 << 20);
    bottom.Flush();
    EXPECT_EQ(big, channel.Output());
}

TEST_F(ChannelProtocolTest, WriteFailureInPushIsSilentAndFlushReportsIt)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 4358);
    bottom.SetEventTarget(&target);
    channel.SetWriteFails(true);
    CPackage package;
    FillPackage(&package, "abc", 0);
    // A failed write inside Push still returns 0 and sends no event; only Flush reports it, and
    // the bytes stay cached for a retry.
    EXPECT_EQ(0, bottom.Push(&package, nullptr));
    EXPECT_TRUE(target.Events().empty());
    EXPECT_EQ(-1, bottom.Flush());
    ASSERT_EQ(1u, target.Events().size());
    EXPECT_EQ(EVENT_CHANNEL_WRITE_FAILED, target.Events()[0].first);
    EXPECT_FALSE(bottom.IsCacheEmpty());
    // The flush timer takes the same path.
    bottom.OnTimer(TIMER_CHANNEL_FLUSH);
    EXPECT_EQ(2u, target.Events().size());
}

TEST_F(ChannelProtocolTest, DisconnectedChannelKeepsStreamBytesAndRefusesDatagrams)
{
    FakeChannel stream;
    CChannelProtocol bottom(&reactor, &stream, 4358);
    bottom.SetEventTarget(&target);
    stream.Disconnect();
    CPackage package;
    FillPackage(&package, "abc", 0);
    // On a disconnected stream, Push and Flush both return 0 without touching the socket. The
    // bytes stay cached, and GetIds reports no ids at all.
    EXPECT_EQ(0, bottom.Push(&package, nullptr));
    EXPECT_EQ(0, bottom.Flush());
    EXPECT_FALSE(bottom.IsCacheEmpty());
    EXPECT_EQ(0, stream.WriteCalls());
    EXPECT_TRUE(target.Events().empty());
    int r = 7, w = 7;
    bottom.GetIds(&r, &w);
    EXPECT_EQ(0, r);
    EXPECT_EQ(0, w);

    FakeChannel datagram(CHANNEL_TYPE_DATAGRAM);
    CChannelProtocol dbottom(&reactor, &datagram, 4358);
    datagram.SetWriteLimit(2);
    // A datagram is not split or cached. A socket that takes only 2 of its 3 bytes fails the push,
    // a full write leaves the cache empty, and a disconnected datagram channel refuses the push.
    EXPECT_EQ(-1, dbottom.Push(&package, nullptr));
    datagram.SetWriteLimit(100);
    EXPECT_EQ(0, dbottom.Push(&package, nullptr));
    EXPECT_TRUE(dbottom.IsCacheEmpty());
    datagram.Disconnect();
    EXPECT_EQ(-1, dbottom.Push(&package, nullptr));
}

TEST_F(ChannelProtocolTest, IdleChannelIsPolledForReadingOnly)
{
    FakeChannel channel(CHANNEL_TYPE_STREAM, 42);
    CChannelProtocol bottom(&reactor, &channel, 4358);
    // The ids start at nonzero values so the test shows GetIds overwrites both: the read id is the
    // channel's 42 and the write id is 0 while nothing is cached.
    int r = 0, w = 9;
    bottom.GetIds(&r, &w);
    EXPECT_EQ(42, r);
    EXPECT_EQ(0, w);
}

// Every read pass takes all complete units, so once the transport has
// nothing more the remaining passes would only repeat empty reads: the
// input turn ends at the first read that brings nothing.
TEST_F(ChannelProtocolTest, InputTurnEndsAtTheFirstEmptyRead)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 64);
    CFramedProtocol framed(&reactor);
    framed.AttachLower(&bottom, 0);
    RecordingReceiver top;
    framed.SetDefaultReceiver(&top);

    // The two Feed calls become two separate reads, the second carrying "three".
    channel.Feed(Frame("one") + Frame("two"));
    channel.Feed(Frame("three"));
    EXPECT_EQ(0, bottom.HandleInput());
    ASSERT_EQ(3u, top.units.size());
    EXPECT_EQ("three", top.units[2]);
    EXPECT_EQ(3, channel.ReadCalls()); // two chunks, then one empty read

    // A turn with nothing to read reads once.
    EXPECT_EQ(0, bottom.HandleInput());
    EXPECT_EQ(4, channel.ReadCalls());
    EXPECT_EQ(3u, top.units.size());
}

// A package marked as a secret's (a login with its password) leaves none of
// its bytes in the send cache once they are written: at once, or over later
// flushes, with an ordinary package cached behind it. Once the cache has
// emptied, ordinary packages are cached as before.
TEST_F(ChannelProtocolTest, SecretIsWipedFromTheSendCacheOnceWritten)
{
    const std::string password = "Pw7-never-stays";
    const Bytes login = "login:" + password + ";";
    struct TCase
    {
        const char* name;
        int writeLimit; // bytes the socket takes per write at first
        // When set, an ordinary package is pushed while the secret's bytes still wait in the
        // cache, so the wipe must spare bytes that are not yet written.
        bool ordinaryBehind;
    };
    const TCase cases[] = {
        {"written at once", 1 << 20, false},
        {"written over later flushes", 5, false},
        {"an ordinary package cached behind it", 5, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannel channel;
        CChannelProtocol bottom(&reactor, &channel, 4358);
        bottom.SetEventTarget(&target);
        channel.SetWriteLimit(c.writeLimit);
        {
            CPackage package;
            FillPackage(&package, login, 0);
            package.GetBuffer()->SetHoldsSecret(true);
            ASSERT_EQ(0, bottom.Push(&package, nullptr));
        }
        // The output must be the login followed, when present, by the ordinary package, whatever
        // the wiping did to the cache's memory.
        Bytes expected = login;
        if (c.ordinaryBehind) {
            CPackage ordinary;
            FillPackage(&ordinary, "order:1", 0);
            ASSERT_EQ(0, bottom.Push(&ordinary, nullptr));
            expected += "order:1";
        }
        channel.SetWriteLimit(1 << 20);
        ASSERT_EQ(0, bottom.Flush());
        ASSERT_TRUE(bottom.IsCacheEmpty());
        EXPECT_EQ(expected, channel.Output());
        // The password must not be found anywhere in the cache's memory once its bytes are
        // written.
        EXPECT_FALSE(CacheHoldsSecretRun(bottom.GetCacheList(), password));

        // The wiping ends with the cache emptied. (The ordinary bytes stay
        // behind; memory a later case is given holds no password from here.)
        const std::string ordinaryText = "Qx9-ordinary-bytes";
        CPackage later;
        FillPackage(&later, "quote:" + ordinaryText, 0);
        ASSERT_EQ(0, bottom.Push(&later, nullptr));
        // This is a control. The same helper does find a run that was never marked secret, so the
        // false result above comes from the wipe and not from a search that sees nothing.
        EXPECT_TRUE(CacheHoldsSecretRun(bottom.GetCacheList(), ordinaryText));
    }
}
