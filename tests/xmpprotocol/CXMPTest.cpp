// XMP framing, keep-alive, heartbeat negotiation and time-outs on a
// hand-driven clock, and sends through one session from several threads.

#include "channelprotocol/ProtocolTestSupport.h"
#include "platform/SocketApi.h"
#include "support/SocketPair.h"

#include "channelprotocol/CChannelProtocol.h"
#include "xmpprotocol/CXMPPackage.h"
#include "xmpprotocol/CXMPProtocol.h"
#include "xmpprotocol/CXMPSession.h"

#include <gtest/gtest.h>

#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#endif
#include "platform/SocketApi.h"
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tcpnetwork/CTcpChannel.h"

using namespace prototest;
using namespace kqtest;

namespace {

// Writes the unit header as four bytes: type, extension length, then the content length big-endian
// in two bytes, followed by the extension and the content. The extension is taken as given, so
// callers supply its own tag and length bytes. For example, Unit(2, "abc") gives {2, 0, 0, 3, 'a',
// 'b', 'c'}, and Unit(0, "", Hex({5, 0})) gives six bytes.
Bytes Unit(int type, const Bytes& content, const Bytes& extension = Bytes())
{
    Bytes out;
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(extension.size()));
    out.push_back(static_cast<char>(content.size() >> 8));
    out.push_back(static_cast<char>(content.size() & 0xFF));
    return out + extension + content;
}

// A type-0 unit with no content whose two-byte extension has tag 5 and data length 0. The tests
// search output streams for exactly these six bytes.
const Bytes kKeepAlive = Hex({0, 2, 0, 0, 5, 0});

// Units of a byte stream, as (type, extension, content); stops at the first
// incomplete or invalid unit and reports the bytes left.
struct TUnit
{
    int type;
    Bytes extension;
    Bytes content;
};
// Only lengths are checked: a unit is cut off once its header or its extension plus content would
// run past the end. For Unit(2, "ab") followed by three stray bytes, this returns one unit and
// sets *rest to 3.
std::vector<TUnit> ParseUnits(const Bytes& stream, size_t* rest = nullptr)
{
    std::vector<TUnit> units;
    size_t pos = 0;
    while (stream.size() - pos >= 4) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(stream.data()) + pos;
        size_t ext = p[1];
        // The content length is read big-endian from header bytes 2 and 3, matching how Unit
        // writes it.
        size_t content = (static_cast<size_t>(p[2]) << 8) | p[3];
        if (stream.size() - pos < 4 + ext + content)
            break;
        units.push_back(TUnit{p[0], stream.substr(pos + 4, ext), stream.substr(pos + 4 + ext, content)});
        pos += 4 + ext + content;
    }
    // rest is optional; when given, a value of zero means the stream ended exactly on a unit
    // boundary.
    if (rest != nullptr)
        *rest = stream.size() - pos;
    return units;
}

// The layer above XMP: plain packages, records what it gets.
class CUpper : public CProtocol
{
public:
    explicit CUpper(CReactor* reactor) : CProtocol(reactor, 0, new CPackage(), new CPackage()) {}
    // Stores only the package's current view. Once the XMP layer has consumed a unit, that view is
    // the content alone, so units hold plain bodies such as "one". The returned result is 0 unless
    // a test changes it.
    int HandlePackage(CPackage* unit) override
    {
        // The lock lets a test thread read units while another thread delivers packages.
        std::lock_guard<std::mutex> g(lock);
        units.push_back(Bytes(unit->Address(), static_cast<size_t>(unit->Length())));
        return result;
    }
    int SendBytes(const Bytes& content)
    {
        CPackage package;
        // Leaves GetHeaderReserve() bytes in front of the content so that the layers below can
        // prepend their headers without moving the data.
        FillPackage(&package, content, GetHeaderReserve());
        return Send(&package, nullptr);
    }
    std::mutex lock;
    std::vector<Bytes> units;
    int result = 0;
};

class XMPTest : public ::testing::Test
{
protected:
    // The clock starts at 1000000 ms. The reactor only sees a new reading when Tick is called.
    XMPTest() : clock(1000000), reactor(&clock) {}
    // Moves the clock on and lets the reactor read it, as one loop turn does.
    void Advance(uint32_t ms)
    {
        clock.Advance(ms);
        reactor.Tick();
    }
    ManualClock clock;
    ManualReactor reactor;
};

// An XMP layer on a channel protocol, its events going to a recorder.
struct TStack
{
    // Members are built in declaration order, so the channel exists before bottom takes its
    // address. The upper layer is attached under id 2: its sends leave as type-2 units, and
    // received type-2 units are routed to it.
    explicit TStack(ManualReactor* reactor)
        : bottom(reactor, &channel, XMP_SESSION_MAX_PACKAGE), xmp(reactor), upper(reactor), events(reactor)
    {
        xmp.AttachLower(&bottom, 0);
        upper.AttachLower(&xmp, 2);
        xmp.SetEventTarget(&events);
    }
    ~TStack()
    {
        // Detaches top-down in the body, before any member is destroyed; the members then go in
        // reverse declaration order, upper before xmp before bottom.
        upper.DetachLower(&xmp);
        xmp.DetachLower(&bottom);
    }
    FakeChannel channel;
    CChannelProtocol bottom;
    CXMPProtocol xmp;
    CUpper upper;
    RecordingHandler events;
};

} // namespace

// The results show the order of checks. A positive value is the whole unit length. -1 means more
// bytes are needed. -2 means the content is longer than 4096. -3 means an extension length of 1 or
// 128 and above. The length checks come before the completeness check, so a bare header with
// length 4097 or extension 128 is rejected at once, while "extension 1" gives -3 even though its
// five bytes are complete. For "extension 127", 4 + 127 + 2 gives 133.
TEST(XMPPackageTest, ValidPackageResults)
{
    struct TCase
    {
        const char* name;
        Bytes bytes;
        int expected;
    };
    Bytes content4096(4096, 'c');
    std::vector<TCase> cases = {
        {"three bytes", Hex({2, 0, 0}), -1},
        {"half the content", Unit(2, "abcdef").substr(0, 7), -1},
        {"no content", Unit(2, ""), 4},
        {"content 4096", Unit(2, content4096), 4100},
        {"content 4097", Hex({2, 0, 0x10, 0x01}), -2},
        {"content 0xFFFF", Hex({2, 0, 0xFF, 0xFF}), -2},
        {"extension 1", Hex({0, 1, 0, 0, 5}), -3},
        {"extension 128", Hex({0, 128, 0, 0}), -3},
        {"extension 255", Hex({0, 255, 0, 0}), -3},
        {"extension 2", Unit(0, "", Hex({5, 0})), 6},
        {"extension 127", Unit(0, "xy", Bytes(1, 9) + Bytes(1, 125) + Bytes(125, 'e')), 133},
        {"extension incomplete", Unit(0, "", Hex({7, 4, 0, 0, 0, 1})).substr(0, 8), -1},
    };
    for (const TCase& c : cases) {
        CXMPPackage package;
        // Each case uses a fresh package with no front room, so no state carries over from a
        // previous case.
        FillPackage(&package, c.bytes, 0);
        EXPECT_EQ(c.expected, package.ValidPackage()) << c.name;
    }
}

TEST(XMPPackageTest, ValidUnitLeavesTheContentInTheViewAndTheExtensionInThePackage)
{
    CXMPPackage package;
    FillPackage(&package, Unit(3, "body", Hex({7, 4, 0, 0, 0, 39})) + "next", 0);
    // The result 14 is 4 header bytes plus 6 extension bytes plus 4 content bytes. The trailing
    // "next" is not consumed, and the view is narrowed to the content.
    EXPECT_EQ(14, package.ValidPackage());
    EXPECT_EQ("body", Bytes(package.Address(), static_cast<size_t>(package.Length())));
    EXPECT_EQ(3, package.GetActiveID());
    EXPECT_EQ(7, package.GetExtensionTag());
    EXPECT_EQ(4, package.GetExtensionDataLength());
    EXPECT_EQ(39, package.GetExtensionData()[3]);

    // A unit without extension clears what the previous one left.
    FillPackage(&package, Unit(2, "x"), 0);
    EXPECT_EQ(5, package.ValidPackage());
    EXPECT_EQ(0, package.GetExtensionTag());
    EXPECT_EQ(0, package.GetExtensionDataLength());
    EXPECT_EQ(0, package.GetExtensionData()[3]);
}

// Whatever extensions came before, the bytes behind the ones a unit
// carries are zero, also after an extension was set for sending.
TEST(XMPPackageTest, ExtensionBytesBehindTheCarriedOnesAreZero)
{
    CXMPPackage package;
    // Preloads ten extension bytes, as a send would, to show that parsing a received unit
    // overwrites them.
    const uint8_t set[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    package.SetExtension(9, 10, set);
    const struct
    {
        Bytes extension;
        size_t carried;
    } units[] = {
        {Hex({7, 4, 0, 0, 0, 39}), 4},
        {Bytes(1, 9) + Bytes(1, 125) + Bytes(125, 'e'), 125},
        {Hex({7, 4, 1, 2, 3, 4, 5, 6}), 6},
        {Bytes(), 0},
        {Hex({5, 0}), 0},
        {Hex({7, 1, 8}), 1},
    };
    for (const auto& unit : units) {
        FillPackage(&package, Unit(2, "x", unit.extension), 0);
        ASSERT_GT(package.ValidPackage(), 0);
        for (size_t i = 0; i < XMP_MAX_EXTENSION_DATA; ++i) {
            // Index 2 + i skips the tag and length bytes. Every index up to XMP_MAX_EXTENSION_DATA
            // is checked, so stale bytes from the 125-byte unit or from SetExtension would fail
            // here.
            uint8_t expected = i < unit.carried ? static_cast<uint8_t>(unit.extension[2 + i]) : 0;
            ASSERT_EQ(expected, package.GetExtensionData()[i]) << "carried " << unit.carried << " byte " << i;
        }
    }
}

TEST(XMPPackageTest, MakePackageWritesHeaderAndExtensionInFront)
{
    CXMPPackage package;
    // XMP_HEADER_RESERVE gives room in front for the four header bytes, and the extension when
    // there is one.
    FillPackage(&package, "abc", XMP_HEADER_RESERVE);
    package.SetType(2);
    EXPECT_EQ(0, package.MakePackage());
    EXPECT_EQ(Unit(2, "abc"), Bytes(package.Address(), static_cast<size_t>(package.Length())));

    // SetType is never called, so the control unit goes out as type 0.
    CXMPPackage control;
    FillPackage(&control, "", XMP_HEADER_RESERVE);
    unsigned char value[4] = {0, 0, 0, 39};
    control.SetExtension(XMP_TAG_HEARTBEAT_INTERVAL, 4, value);
    EXPECT_EQ(0, control.MakePackage());
    // The value {0, 0, 0, 39} goes out big-endian, so 39 appears as 0x27.
    EXPECT_EQ(Hex({0, 6, 0, 0, 7, 4, 0, 0, 0, 0x27}), Bytes(control.Address(), static_cast<size_t>(control.Length())));

    CXMPPackage noRoom;
    // Three bytes of front room cannot hold the four-byte header, so MakePackage fails with -1
    // instead of writing outside the buffer.
    FillPackage(&noRoom, "abc", 3);
    EXPECT_EQ(-1, noRoom.MakePackage());

    // The 16-bit length never carries a longer content.
    CXMPPackage tooLong;
    FillPackage(&tooLong, Bytes(4097, 'x'), XMP_HEADER_RESERVE);
    EXPECT_EQ(-1, tooLong.MakePackage());
}

TEST_F(XMPTest, ReceivedUnitsAreRoutedByTypeAndControlUnitsStayInTheLayer)
{
    TStack s(&reactor);
    Bytes half = Unit(2, "third");
    // The feed holds two data units, a keep-alive, a type-9 unit with no layer attached, and the
    // first 6 of the 9 bytes of the "third" unit. Only the type-2 contents reach the upper layer,
    // and none of the others raises an event.
    s.channel.Feed(Unit(2, "one") + kKeepAlive + Unit(2, "two") + Unit(9, "other") + half.substr(0, 6));
    EXPECT_EQ(0, s.bottom.HandleInput());
    EXPECT_EQ((std::vector<Bytes>{"one", "two"}), s.upper.units);
    // The 6 bytes of the incomplete unit wait in the channel package until the rest arrives.
    EXPECT_EQ(6, s.bottom.GetChannelPackage()->Length());
    s.channel.Feed(half.substr(6));
    s.bottom.HandleInput();
    EXPECT_EQ((std::vector<Bytes>{"one", "two", "third"}), s.upper.units);
    EXPECT_TRUE(s.events.Events().empty());
}

TEST_F(XMPTest, PeerHeartbeatIntervalSetsTheWriteIntervalOnly)
{
    TStack s(&reactor);
    s.xmp.SetHeartbeatTimeout(50);
    // Discards the unit announcing our own interval, so that any later output would have to be a
    // reply to the peer.
    s.channel.TakeOutput();
    struct TCase
    {
        const char* name;
        Bytes unit;
        uint32_t writeInterval;
    };
    // The peer's interval is taken only from a four-byte value in a type-0 unit. A three-byte
    // value, or a length byte of 4 with no data behind it, leaves 10 in place. {0, 0, 1, 2} reads
    // as 258. A type-2 unit carrying the tag is passed up instead and changes nothing.
    std::vector<TCase> cases = {
        {"value 10", Unit(0, "", Hex({7, 4, 0, 0, 0, 10})), 10},
        {"data length 3", Unit(0, "", Hex({7, 3, 0, 0, 20})), 10},
        {"data length claims 4, carries none", Unit(0, "", Hex({7, 4})), 10},
        {"big-endian value", Unit(0, "", Hex({7, 4, 0, 0, 1, 2})), 258},
        {"non-zero type goes up", Unit(2, "z", Hex({7, 4, 0, 0, 0, 99})), 258},
    };
    for (const TCase& c : cases) {
        s.channel.Feed(c.unit);
        s.bottom.HandleInput();
        EXPECT_EQ(c.writeInterval, s.xmp.GetWriteInterval()) << c.name;
    }
    // The peer's value touches only the write interval: the read time-out of 50 and the warning at
    // 25 come from our own setting, and no reply is sent.
    EXPECT_EQ(50u, s.xmp.GetReadTimeout());
    EXPECT_EQ(25u, s.xmp.GetWarningInterval());
    EXPECT_EQ(1u, s.upper.units.size());
    EXPECT_EQ("", s.channel.TakeOutput());
}

TEST_F(XMPTest, SendsCarryTheUpperLayersActiveIdAsType)
{
    TStack s(&reactor);
    EXPECT_EQ(135, s.upper.GetHeaderReserve() + 2);
    EXPECT_EQ(0, s.upper.SendBytes("payload"));
    EXPECT_EQ(Unit(2, "payload"), s.channel.TakeOutput());
}

TEST_F(XMPTest, HeartbeatTimeoutNegotiation)
{
    TStack s(&reactor);
    s.xmp.SetHeartbeatTimeout(120);
    // Setting the same value a second time sends nothing, so the output holds a single control
    // unit.
    s.xmp.SetHeartbeatTimeout(120);
    // With 120, the read time-out is 120, the warning comes at 60, and 39 is advertised to the
    // peer.
    EXPECT_EQ(Hex({0, 6, 0, 0, 7, 4, 0, 0, 0, 39}), s.channel.TakeOutput());
    EXPECT_EQ(120u, s.xmp.GetReadTimeout());
    EXPECT_EQ(60u, s.xmp.GetWarningInterval());

    // A value of 2 is raised to a read time-out of 4, a warning of 1, and an advertised interval
    // of 1.
    s.xmp.SetHeartbeatTimeout(2);
    EXPECT_EQ(Hex({0, 6, 0, 0, 7, 4, 0, 0, 0, 1}), s.channel.TakeOutput());
    EXPECT_EQ(4u, s.xmp.GetReadTimeout());
    EXPECT_EQ(1u, s.xmp.GetWarningInterval());
}

TEST_F(XMPTest, KeepAliveLeavesWhenNothingWasWrittenForTheWriteInterval)
{
    TStack s(&reactor);
    // 1000 keeps the read time-out out of reach, so only the write side is measured. The write
    // interval stays at the default of 15.
    s.xmp.SetHeartbeatTimeout(1000); // no time-out in this test
    s.channel.TakeOutput();
    std::vector<int> keepAliveAt;
    for (int second = 1; second <= 45; second++) {
        Advance(1000);
        s.channel.Feed(Unit(2, "in")); // the peer is not silent
        s.bottom.HandleInput();
        if (second == 20)
            s.upper.SendBytes("data"); // a data unit counts as a write
        s.xmp.OnTimer(TIMER_XMP_HEARTBEAT);
        Bytes out = s.channel.TakeOutput();
        if (out.find(kKeepAlive) != Bytes::npos)
            keepAliveAt.push_back(second);
    }
    // Receiving data each second does not delay a keep-alive; only writing does. The first
    // keep-alive leaves at 15. The data unit sent at 20 moves the next one from 30 to 35, and 50
    // falls outside the loop.
    EXPECT_EQ((std::vector<int>{15, 35}), keepAliveAt);
    // Other timer ids do nothing.
    Advance(20000);
    // Twenty idle seconds would call for a keep-alive, so the empty output shows that only
    // TIMER_XMP_HEARTBEAT acts.
    s.xmp.OnTimer(2);
    EXPECT_EQ("", s.channel.TakeOutput());
}

TEST_F(XMPTest, SilentPeerGetsOneWarningThenTheTimeout)
{
    TStack s(&reactor);
    s.xmp.SetHeartbeatTimeout(120);
    std::vector<std::pair<int, int>> seen;
    int timeoutAt = 0;
    // The loop stops at the time-out, so any later event would not be counted.
    for (int second = 1; second <= 130 && timeoutAt == 0; second++) {
        Advance(1000);
        s.xmp.OnTimer(TIMER_XMP_HEARTBEAT);
        for (auto& e : s.events.Events()) {
            if (e.first == EVENT_HEARTBEAT_TIMEOUT)
                timeoutAt = second;
            seen.push_back(std::make_pair(second, e.second));
        }
        s.events.Clear();
    }
    // One warning after 61 idle seconds, the time-out once 121 have passed.
    ASSERT_EQ(2u, seen.size());
    // The comparisons are strict: the warning fires when the idle time exceeds 60 seconds and
    // carries that idle count, and the time-out fires when it exceeds 120.
    EXPECT_EQ(std::make_pair(61, 61), seen[0]);
    EXPECT_EQ(121, timeoutAt);
}

TEST_F(XMPTest, AnyReceivedUnitRestartsBothMeasures)
{
    TStack s(&reactor);
    // 10 gives a warning at 5. A keep-alive received every 5 seconds holds the idle time at 5 or
    // less, which never exceeds the warning.
    s.xmp.SetHeartbeatTimeout(10);
    for (int second = 1; second <= 40; second++) {
        Advance(1000);
        if (second % 5 == 0) {
            s.channel.Feed(kKeepAlive);
            s.bottom.HandleInput();
        }
        s.xmp.OnTimer(TIMER_XMP_HEARTBEAT);
    }
    EXPECT_TRUE(s.events.Events().empty());
    for (int second = 1; second <= 11; second++) {
        Advance(1000);
        s.xmp.OnTimer(TIMER_XMP_HEARTBEAT);
    }
    ASSERT_EQ(2u, s.events.Events().size());
    EXPECT_EQ(EVENT_HEARTBEAT_WARNING, s.events.Events()[0].first);
    // After the last receive, the warning comes at 6 idle seconds and the time-out at 11.
    EXPECT_EQ(6, s.events.Events()[0].second);
    EXPECT_EQ(EVENT_HEARTBEAT_TIMEOUT, s.events.Events()[1].first);
}

TEST_F(XMPTest, MillisecondClockWrapIsNoTimeOut)
{
    // The clock is set 2500 ms before the 32-bit wrap, and the stack is built afterwards, so its
    // reference reading is taken before the wrap and later readings come after it.
    clock.Set(0xFFFFFFFFu - 2500);
    reactor.Tick();
    TStack s(&reactor);
    // Defaults: read time-out 30, warning 20, write interval 15.
    for (int second = 1; second <= 19; second++) {
        Advance(1000);
        s.xmp.OnTimer(TIMER_XMP_HEARTBEAT);
    }
    EXPECT_TRUE(s.events.Events().empty());
    for (int second = 20; second <= 31; second++) {
        Advance(1000);
        s.xmp.OnTimer(TIMER_XMP_HEARTBEAT);
    }
    ASSERT_EQ(2u, s.events.Events().size());
    EXPECT_EQ(EVENT_HEARTBEAT_WARNING, s.events.Events()[0].first);
    // The warning comes at 21 seconds, past the default 20, even across the wrap. Without modular
    // subtraction, the first reading after the wrap would look like a huge gap.
    EXPECT_EQ(21, s.events.Events()[0].second);
    EXPECT_EQ(EVENT_HEARTBEAT_TIMEOUT, s.events.Events()[1].first);
}

TEST(XMPSecondsTest, WholeSecondsBetweenReadings)
{
    // The difference is taken modulo 2^32 and floored to whole seconds: 999 ms gives 0, 61000 ms
    // gives 61, and 5001 ms across the wrap gives 5.
    EXPECT_EQ(0u, CXMPProtocol::SecondsBetween(1000, 1999));
    EXPECT_EQ(1u, CXMPProtocol::SecondsBetween(1999, 2000));
    EXPECT_EQ(61u, CXMPProtocol::SecondsBetween(5000, 66000));
    EXPECT_EQ(5u, CXMPProtocol::SecondsBetween(0xFFFFFFFFu - 2500, 2500));
    // A clock reading from before the reference is a huge difference.
    EXPECT_GT(CXMPProtocol::SecondsBetween(5000, 4000), 1000000u);
}

TEST_F(XMPTest, SessionEndsWithTheHeartbeatReasons)
{
    struct TCase
    {
        const char* name;
        Bytes input;
        int reason;
    };
    // The same reactor and clock serve every case. The silence case is last, so its 40 seconds of
    // advancing do not affect the others.
    std::vector<TCase> cases = {
        {"content 4097", Hex({2, 0, 0x10, 0x01}) + Bytes(4097, 'x'), EVENT_ERROR_PACKAGE},
        {"extension 1", Hex({0, 1, 0, 0, 0}), EVENT_ERROR_PACKAGE},
        {"extension 128", Hex({0, 128, 0, 0}), EVENT_ERROR_PACKAGE},
        {"silence", Bytes(), EVENT_HEARTBEAT_TIMEOUT},
    };
    for (const TCase& c : cases) {
        RecordingSessionCallback callback;
        bool destroyed = false;
        // The flag is set when the channel is destroyed. The test never deletes the session or its
        // channel itself.
        FakeChannel* channel = new FakeChannel(CHANNEL_TYPE_STREAM, 1000, &destroyed);
        CXMPSession* session = new CXMPSession(&reactor, channel);
        session->SetSessionCallback(&callback);
        if (!c.input.empty()) {
            channel->Feed(c.input);
            session->HandleInput();
        } else {
            for (int second = 0; second < 40; second++) {
                Advance(1000);
                session->GetXMPProtocol()->OnTimer(TIMER_XMP_HEARTBEAT);
            }
        }
        EXPECT_EQ((std::vector<int>{c.reason}), callback.Reasons()) << c.name;
        // The warning on the way is not a disconnection, and reaches no one.
        EXPECT_TRUE(callback.Warnings().empty()) << c.name;
        // Tear-down is deferred to the reactor: the channel is only gone once queued work is
        // delivered.
        reactor.Deliver();
        EXPECT_TRUE(destroyed) << c.name;
    }
}

TEST_F(XMPTest, SessionAcceptsTheLongestUnit)
{
    RecordingSessionCallback callback;
    CXMPSession* session = new CXMPSession(&reactor, new FakeChannel());
    session->SetSessionCallback(&callback);
    CUpper upper(&reactor);
    upper.AttachLower(session->GetXMPProtocol(), 2);
    // 4 header bytes, plus a 127-byte extension, plus 4096 bytes of content give
    // XMP_MAX_UNIT_LENGTH.
    Bytes longest = Unit(2, Bytes(4096, 'L'), Hex({9, 125}) + Bytes(125, 'e'));
    ASSERT_EQ(static_cast<size_t>(XMP_MAX_UNIT_LENGTH), longest.size());
    // Two longest units arrive in one read, so the channel package must hold a full unit while the
    // next one follows it.
    static_cast<FakeChannel*>(session->GetChannel())->Feed(longest + longest);
    EXPECT_EQ(0, session->HandleInput());
    EXPECT_EQ(2u, upper.units.size());
    EXPECT_TRUE(callback.Reasons().empty());
    upper.DetachLower(session->GetXMPProtocol());
    // This session was never ended, so the test deletes it directly.
    delete session;
}

TEST_F(XMPTest, SendsFromSeveralThreadsStayWhole)
{
    FakeChannel* channel = new FakeChannel();
    CXMPSession* session = new CXMPSession(&reactor, channel);
    CUpper upper(&reactor);
    upper.AttachLower(session->GetXMPProtocol(), 2);
    // Writes are capped at 777 bytes, so most sends leave bytes in the channel protocol's cache
    // while other threads keep sending.
    channel->SetWriteLimit(777); // short writes: bytes wait in the cache

    const int kThreads = 4;
    const int kPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i++) {
                Bytes content =
                    "t" + std::to_string(t) + ":" + std::to_string(i) + ":" + Bytes(static_cast<size_t>(i % 200), 'p');
                EXPECT_EQ(0, upper.SendBytes(content));
            }
        });
    }
    // Keep-alives, flushes and GetIds run alongside the data sends to mix control traffic and
    // cache draining into the same stream.
    std::thread beats([&] {
        for (int i = 0; i < 200; i++) {
            session->GetXMPProtocol()->SendKeepAlive();
            session->GetChannelProtocol()->Flush();
            int r, w;
            session->GetIds(&r, &w);
        }
    });
    for (std::thread& t : threads)
        t.join();
    beats.join();
    // Lifts the cap and flushes until the cache is empty, so the whole stream can be parsed.
    channel->SetWriteLimit(1 << 30);
    while (!session->GetChannelProtocol()->IsCacheEmpty())
        session->GetChannelProtocol()->Flush();

    // Starts at 1 so that a ParseUnits call that never wrote rest would fail the check.
    size_t rest = 1;
    std::vector<TUnit> units = ParseUnits(channel->Output(), &rest);
    // Zero leftover bytes means no unit was split or interleaved with another one.
    EXPECT_EQ(0u, rest);
    std::vector<int> next(kThreads, 0);
    int keepAlives = 0;
    for (const TUnit& u : units) {
        if (u.type == 0) {
            EXPECT_EQ(Hex({5, 0}), u.extension);
            keepAlives++;
            continue;
        }
        ASSERT_EQ(2, u.type);
        // Contents begin with "t" and a single thread digit, which holds because kThreads is below
        // 10.
        int t = u.content[1] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // next[t] checks that each thread's units arrive in the order that thread sent them.
        int i = next[static_cast<size_t>(t)]++;
        EXPECT_EQ("t" + std::to_string(t) + ":" + std::to_string(i) + ":" + Bytes(static_cast<size_t>(i % 200), 'p'),
                  u.content);
    }
    EXPECT_EQ(200, keepAlives);
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(kPerThread, next[static_cast<size_t>(t)]);
    upper.DetachLower(session->GetXMPProtocol());
    delete session;
}

// The heartbeat timer runs on a real reactor thread whose clock the test
// moves: keep-alives reach the peer, and a silent peer ends the session with
// 0x2001 once the read time-out has passed.
TEST(XMPReactorTest, HeartbeatTimerDrivenByAnInjectedClock)
{
    // The reactor reads this clock, so the loop below alone decides when time passes.
    ManualClock clock(50000);
    CSelectReactor reactor(&clock);
    ASSERT_TRUE(reactor.Create());
    // Until its loop runs, a synchronous event is handled on the sender's
    // thread, and the steps below must run on the reactor's.
    ASSERT_TRUE(WaitUntil([&] { return reactor.IsRunning(); }));
    // fds[0] goes to the session's TCP channel, and fds[1] is the test's peer end.
    int fds[2];
    ASSERT_TRUE(kqtest::StreamSocketPair(fds));
    std::atomic<int> reason(0);
    std::atomic<int> disconnects(0);
    // Writes atomics because disconnection is reported on the reactor thread while the test thread
    // polls.
    struct CCallback : CSessionCallback
    {
        std::atomic<int>* reason;
        std::atomic<int>* count;
        void OnSessionConnected(CSession*) override {}
        void OnSessionDisconnected(CSession*, int r) override
        {
            reason->store(r);
            count->fetch_add(1);
        }
        void OnSessionWarning(CSession*, int, int) override {}
    } callback;
    callback.reason = &reason;
    callback.count = &disconnects;
    RunOnReactor runner(&reactor);
    // Creating and registering the session on the reactor thread keeps its timer and I/O set-up
    // off the test thread.
    runner.Run([&] {
        CXMPSession* session = new CXMPSession(&reactor, new CTcpChannel(fds[0]));
        session->SetSessionCallback(&callback);
        reactor.RegisterIO(session);
    });
    // A non-blocking peer end lets the drain loop below stop as soon as nothing is waiting.
    SocketSetNonBlocking(fds[1]);
    Bytes received;
    for (int second = 1; second <= 40 && disconnects.load() == 0; second++) {
        clock.Advance(1000);
        // An event handled in a turn that has read the new clock comes after
        // that turn's timers.
        uint32_t target = clock.NowMs();
        bool seen = false;
        // Runs repeatedly until the reactor's own reading matches, so this second's heartbeat
        // timer has run before the socket is drained.
        while (!seen)
            runner.Run([&] { seen = reactor.GetClock() == target; });
        char buffer[256];
        ssize_t n;
        while ((n = SocketRecv(fds[1], buffer, sizeof(buffer), 0)) > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(WaitUntil([&] { return disconnects.load() == 1; }));
    EXPECT_EQ(EVENT_HEARTBEAT_TIMEOUT, reason.load());
    // Defaults: a keep-alive after 15 and 30 seconds of writing nothing.
    EXPECT_EQ(kKeepAlive + kKeepAlive, received);
    // The reactor is stopped and joined before fds[1] is closed, so its thread is no longer using
    // the session when the peer end goes away.
    reactor.Stop(255);
    reactor.Join();
    CloseSocket(fds[1]);
}
