// Layer stacking, routing by active id, the receive loop's contract with
// ValidPackage and the send path's header reserve.

#include "channelprotocol/ProtocolTestSupport.h"

#include "channelprotocol/CChannelProtocol.h"
#include "channelprotocol/CProtocol.h"

#include <gtest/gtest.h>

#include <memory>

using namespace prototest;
using namespace kqtest;

namespace {

// A unit of the test layer: byte 0 the unit's whole length (at least 2;
// 0xFF marks an invalid unit), byte 1 the active id of the upper layer,
// then the content.
class CLenPackage : public CPackage
{
public:
    int GetActiveID() override { return m_nActiveID; }
    int ValidPackage() override
    {
        if (Length() < 1)
            return -1;
        unsigned char total = static_cast<unsigned char>(m_pHead[0]);
        if (total == 0xFF || total < 2)
            return -5;
        if (Length() < total)
            return -1;
        m_nActiveID = static_cast<unsigned char>(m_pHead[1]);
        m_pTail = m_pHead + total;
        Pop(2);
        return total;
    }
    int MakePackage() override
    {
        int content = Length();
        char* p = Push(2);
        if (p == nullptr)
            return -1;
        p[0] = static_cast<char>(content + 2);
        p[1] = static_cast<char>(m_nActiveID);
        return 0;
    }
    int m_nActiveID = 0;
};

class CLenProtocol : public CProtocol
{
public:
    CLenProtocol(CReactor* reactor, int reserve = 2) : CProtocol(reactor, reserve, new CLenPackage(), new CLenPackage())
    {
    }
    int Push(CPackage* package, CProtocol* upper) override
    {
        static_cast<CLenPackage*>(m_pSendPackage)->m_nActiveID = upper != nullptr ? upper->GetActiveID() : 0;
        return CProtocol::Push(package, upper);
    }
    int OnRecvErrorPackage(CPackage* package) override
    {
        errors.push_back(Bytes(package->Address(), static_cast<size_t>(package->Length())));
        return 0;
    }
    std::vector<Bytes> errors;
};

// A layer that only records what it is handed, under its active id.
class CSinkProtocol : public CProtocol
{
public:
    explicit CSinkProtocol(CReactor* reactor, int reserve = 0)
        : CProtocol(reactor, reserve, new CPackage(), new CPackage())
    {
    }
    int HandlePackage(CPackage* unit) override
    {
        units.push_back(Bytes(unit->Address(), static_cast<size_t>(unit->Length())));
        return result;
    }
    std::vector<Bytes> units;
    int result = 0;
};

class ProtocolTest : public ::testing::Test
{
protected:
    ProtocolTest() : clock(5000), reactor(&clock) {}
    ManualClock clock;
    ManualReactor reactor;
};

} // namespace

TEST_F(ProtocolTest, AttachingSumsHeaderReservesAndSharesTheSendLock)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 4358);
    CLenProtocol l1(&reactor, 133);
    CLenProtocol l2(&reactor, 2);
    CLenProtocol l3(&reactor, 20);
    l1.AttachLower(&bottom, 0);
    l2.AttachLower(&l1, 2);
    l3.AttachLower(&l2, 1);
    EXPECT_EQ(0, bottom.GetHeaderReserve());
    EXPECT_EQ(133, l1.GetHeaderReserve());
    EXPECT_EQ(135, l2.GetHeaderReserve());
    EXPECT_EQ(155, l3.GetHeaderReserve());
    EXPECT_EQ(bottom.GetMutex(), l3.GetSendMutex());
    EXPECT_EQ(&l1, bottom.GetFirstUpper());
    EXPECT_EQ(1, l3.GetActiveID());

    // Attaching again to the same lower adds the reserve but not a link.
    l3.AttachLower(&l2, 1);
    EXPECT_EQ(1u, l3.GetLowers().size());
    EXPECT_EQ(&l3, l2.GetFirstUpper());
    EXPECT_EQ(nullptr, l3.GetNextUpper());
}

TEST_F(ProtocolTest, UnitsAreRoutedByActiveIdThenToTheDefaultReceiverElseDropped)
{
    CLenProtocol lower(&reactor);
    CSinkProtocol a(&reactor), b(&reactor);
    a.AttachLower(&lower, 1);
    b.AttachLower(&lower, 2);
    EXPECT_EQ(&a, lower.GetFirstUpper());
    EXPECT_EQ(&b, a.GetNextUpper());

    CPackage in;
    FillPackage(&in, Hex({4, 2, 'b', 'b', 3, 1, 'a', 4, 9, 'x', 'y'}), 0);
    EXPECT_EQ(0, lower.OnRecvPackage(&in, nullptr));
    ASSERT_EQ(1u, a.units.size());
    EXPECT_EQ("a", a.units[0]);
    ASSERT_EQ(1u, b.units.size());
    EXPECT_EQ("bb", b.units[0]);
    // The unit under id 9: no layer, no default receiver: dropped, consumed.
    EXPECT_EQ(0, in.Length());

    RecordingReceiver fallback;
    lower.SetDefaultReceiver(&fallback);
    FillPackage(&in, Hex({3, 9, 'z'}), 0);
    EXPECT_EQ(0, lower.OnRecvPackage(&in, nullptr));
    ASSERT_EQ(1u, fallback.units.size());
    EXPECT_EQ("z", fallback.units[0]);
    EXPECT_EQ(&lower, fallback.senders[0]);

    // Detaching unlinks the layer; its units now reach the default receiver.
    a.DetachLower(&lower);
    EXPECT_EQ(&b, lower.GetFirstUpper());
    FillPackage(&in, Hex({3, 1, 'q'}), 0);
    lower.OnRecvPackage(&in, nullptr);
    EXPECT_EQ(1u, a.units.size());
    ASSERT_EQ(2u, fallback.units.size());
    EXPECT_EQ("q", fallback.units[1]);
}

// A run of units of one id is routed to the same receiver without a walk;
// every change of the stack made while it runs (an upper attached, detached,
// attached again under another id, a new default receiver) is seen by the
// very next unit.
TEST_F(ProtocolTest, RoutingFollowsEveryChangeOfTheStackBetweenUnits)
{
    CLenProtocol lower(&reactor);
    CLenProtocol other(&reactor);
    RecordingReceiver fallback;
    lower.SetDefaultReceiver(&fallback);
    CSinkProtocol a(&reactor), b(&reactor);
    CPackage in;
    auto deliver = [&](char tag) {
        FillPackage(&in, Hex({3, 1, static_cast<unsigned char>(tag)}), 0);
        EXPECT_EQ(0, lower.OnRecvPackage(&in, nullptr));
        EXPECT_EQ(0, in.Length());
    };
    auto seen = [](const std::vector<Bytes>& units) {
        std::string all;
        for (const Bytes& unit : units)
            all += unit;
        return all;
    };

    deliver('1'); // no upper under id 1: the default receiver
    deliver('2');
    a.AttachLower(&lower, 1);
    deliver('3');
    b.AttachLower(&lower, 1); // behind a: a still takes id 1
    deliver('4');
    a.DetachLower(&lower);
    deliver('5');
    // b hangs under another lower with id 2 now, which is its id here too.
    b.AttachLower(&other, 2);
    deliver('6');
    a.AttachLower(&lower, 1);
    deliver('7');
    RecordingReceiver second;
    a.DetachLower(&lower);
    lower.SetDefaultReceiver(&second);
    deliver('8');
    lower.SetDefaultReceiver(nullptr);
    deliver('9'); // dropped, consumed

    EXPECT_EQ("126", seen(fallback.units));
    EXPECT_EQ("347", seen(a.units));
    EXPECT_EQ("5", seen(b.units));
    EXPECT_EQ("8", seen(second.units));

    // A layer that goes away unlinks itself: its id falls back to the
    // default receiver.
    lower.SetDefaultReceiver(&fallback);
    {
        CSinkProtocol c(&reactor);
        c.AttachLower(&lower, 1);
        deliver('c');
        EXPECT_EQ("c", seen(c.units));
    }
    deliver('d');
    EXPECT_EQ("126d", seen(fallback.units));
}

TEST_F(ProtocolTest, IncompleteUnitStaysUnconsumed)
{
    CLenProtocol lower(&reactor);
    RecordingReceiver top;
    lower.SetDefaultReceiver(&top);
    CPackage in;
    FillPackage(&in, Hex({3, 0, 'a', 3, 0, 'b', 5, 0, 'c'}), 0);
    EXPECT_EQ(0, lower.OnRecvPackage(&in, nullptr));
    ASSERT_EQ(2u, top.units.size());
    EXPECT_EQ(Hex({5, 0, 'c'}), Bytes(in.Address(), static_cast<size_t>(in.Length())));
}

TEST_F(ProtocolTest, RefusedUnitStopsTheLoopAndStays)
{
    CLenProtocol lower(&reactor);
    RecordingReceiver top;
    top.result = -1;
    lower.SetDefaultReceiver(&top);
    CPackage in;
    FillPackage(&in, Hex({3, 0, 'a', 3, 0, 'b'}), 0);
    EXPECT_EQ(-1, lower.OnRecvPackage(&in, nullptr));
    EXPECT_EQ(1u, top.units.size());
    EXPECT_EQ(6, in.Length());
}

TEST_F(ProtocolTest, InvalidUnitIsReportedAndReturnedUnconsumed)
{
    CLenProtocol lower(&reactor);
    RecordingReceiver top;
    lower.SetDefaultReceiver(&top);
    CPackage in;
    FillPackage(&in, Hex({3, 0, 'a', 0xFF, 0, 0}), 0);
    EXPECT_EQ(-5, lower.OnRecvPackage(&in, nullptr));
    EXPECT_EQ(1u, top.units.size());
    ASSERT_EQ(1u, lower.errors.size());
    EXPECT_EQ(Hex({0xFF, 0, 0}), lower.errors[0]);
    EXPECT_EQ(3, in.Length());
}

TEST_F(ProtocolTest, EmptyInputIsNothing)
{
    CLenProtocol lower(&reactor);
    RecordingReceiver top;
    lower.SetDefaultReceiver(&top);
    CPackage in;
    in.AllocateMax(10, 0);
    EXPECT_EQ(0, lower.OnRecvPackage(&in, nullptr));
    EXPECT_TRUE(top.units.empty());
}

// Each unit is a window onto the received bytes, inside their buffer with
// the room in front of it: also after a receiver made the unit let go of
// that buffer, and for a package of another buffer.
TEST_F(ProtocolTest, UnitsAreWindowsOntoTheReceivedBufferWhateverTheReceiverDoes)
{
    class CDroppingReceiver : public RecordingReceiver
    {
    public:
        int OnRecvPackage(CPackage* package, CProtocol* sender) override
        {
            inReceived.push_back(package->GetBuffer() == received);
            rooms.push_back(package->GetHeadRoom());
            int result = RecordingReceiver::OnRecvPackage(package, sender);
            if (drop)
                package->Detach();
            return result;
        }
        CPackageBuffer* received = nullptr;
        std::vector<bool> inReceived;
        std::vector<int> rooms;
        bool drop = false;
    };
    CLenProtocol lower(&reactor);
    CDroppingReceiver top;
    lower.SetDefaultReceiver(&top);
    CPackage first, second, third;
    FillPackage(&first, Hex({3, 0, 'a', 4, 0, 'b', 'c', 3, 0, 'd'}), 0);
    FillPackage(&second, Hex({3, 0, 'e', 3, 0, 'f'}), 0);
    FillPackage(&third, Hex({3, 0, 'g', 3, 0, 'h'}), 0);
    struct TStep
    {
        CPackage* package;
        bool drop;
    } steps[] = {{&first, false}, {&second, true}, {&third, false}};
    for (const TStep& step : steps) {
        top.received = step.package->GetBuffer();
        top.drop = step.drop;
        EXPECT_EQ(0, lower.OnRecvPackage(step.package, nullptr));
        EXPECT_EQ(0, step.package->Length());
    }
    EXPECT_EQ((std::vector<Bytes>{"a", "bc", "d", "e", "f", "g", "h"}), top.units);
    EXPECT_EQ(std::vector<bool>(7, true), top.inReceived);
    EXPECT_EQ((std::vector<int>{2, 5, 9, 2, 5, 2, 5}), top.rooms);
}

TEST_F(ProtocolTest, SendWritesEveryHeaderIntoTheReserveWithoutCopying)
{
    FakeChannel channel;
    CChannelProtocol bottom(&reactor, &channel, 4358);
    CLenProtocol l1(&reactor), l2(&reactor);
    l1.AttachLower(&bottom, 0);
    l2.AttachLower(&l1, 7);
    ASSERT_EQ(4, l2.GetHeaderReserve());

    CLenPackage package;
    package.m_nActiveID = 3;
    FillPackage(&package, "xyz", l2.GetHeaderReserve());
    char* content = package.Address();
    EXPECT_EQ(0, l2.Send(&package, nullptr));
    // l2's header (own package id 3), then l1's header naming l2's id 7.
    EXPECT_EQ(Hex({7, 7, 5, 3, 'x', 'y', 'z'}), channel.TakeOutput());
    EXPECT_EQ(content - 2, package.Address());

    // Without room for every header the send fails and writes nothing.
    CLenPackage tight;
    FillPackage(&tight, "xyz", 3);
    EXPECT_EQ(-1, l2.Send(&tight, nullptr));
    EXPECT_EQ("", channel.TakeOutput());
}

TEST_F(ProtocolTest, SendStopsAtTheFirstNegativeLower)
{
    struct CFailing : CProtocol
    {
        explicit CFailing(CReactor* r) : CProtocol(r, 0, nullptr, nullptr) {}
        int Push(CPackage*, CProtocol*) override
        {
            calls++;
            return -7;
        }
        int calls = 0;
    } failing(&reactor), after(&reactor);
    // Made after its lowers, so that it goes (and detaches) before them.
    CLenProtocol top(&reactor);
    top.AttachLower(&failing, 0);
    top.AttachLower(&after, 0);
    CLenPackage package;
    FillPackage(&package, "a", 10);
    EXPECT_EQ(-7, top.Send(&package, nullptr));
    EXPECT_EQ(1, failing.calls);
    EXPECT_EQ(0, after.calls);
}
