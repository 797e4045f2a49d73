// Publishing of the request flows, answers, and in-order delivery to the
// subscribers with the repeat and gap rule, end to end.

#include "E2EFixture.h"

#include "event/CEventHandler.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/UserMessageTids.h"

#include <future>
#include <random>

namespace {
// Holds the reactor thread inside an event until released.
class CReactorBlocker : public CEventHandler
{
public:
    explicit CReactorBlocker(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int, int, void*) override
    {
        m_entered.set_value();
        m_release.get_future().wait();
        return 0;
    }
    void Block()
    {
        PostEvent(0x7E10, 0, nullptr);
        m_entered.get_future().wait();
    }
    void Release() { m_release.set_value(); }

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

TTestPackage Request(uint32_t tid, int32_t requestId, const std::string& data)
{
    TTestPackage p;
    p.tid = tid;
    p.requestId = requestId;
    p.Add(0x0101, data);
    return p;
}

// Field content rich in zero runs and escape bytes, different per index.
std::string Content(int index)
{
    std::mt19937 rng(static_cast<unsigned>(index));
    std::string s(40 + index % 300, '\0');
    for (char& c : s) {
        unsigned r = rng() % 6;
        c = r < 3 ? 0 : r < 4 ? static_cast<char>(0xE0 + rng() % 16) : static_cast<char>(rng());
    }
    return s;
}

TTestPackage Numbered(uint32_t tid, int index)
{
    TTestPackage p;
    p.tid = tid;
    p.Add(0x0012, Content(index));
    return p;
}

// Checks that a subscriber got packages 1..count, each once, in order, with
// the content that Numbered(tid, i) gave them.
void ExpectNumbered(const CTestSubscriber* sub, uint32_t tid, int count)
{
    std::vector<TTestPackage> got = sub->GetPackages();
    ASSERT_EQ(static_cast<int>(got.size()), count);
    // Every package, plain or decoded, could be stored whole with its header.
    EXPECT_EQ(sub->GetBadImageCount(), 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].seq, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(got[i].tid, tid);
        ASSERT_EQ(got[i].fields.size(), 1u);
        EXPECT_EQ(got[i].fields[0].data, Content(i)) << "package " << i + 1;
    }
}
} // namespace

class Delivery : public E2EFixture
{
};

// 100 dialog and 100 query requests waiting at once go out 40 per flow and
// turn, dialog first, numbered 1..100 on their series.
TEST_F(Delivery, RequestFlowsArePublishedFortyPerFlowAndTurnDialogFirst)
{
    MakeEngine(120);
    TTestFrontOptions options;
    options.echoUnscripted = false;
    CTestFront* front = AddFront(options);
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));

    CReactorBlocker* blocker = new CReactorBlocker(&m_reactor);
    m_handlers.emplace_back(blocker);
    blocker->Block();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(m_engine->AppendRequest(1, Request(0x100A, i, "dialog")), 0);
        ASSERT_EQ(m_engine->AppendRequest(4, Request(0x8001, 1000 + i, "query")), 0);
    }
    blocker->Release();
    ASSERT_TRUE(front->WaitForRequests(201, kWaitMs));

    std::vector<TTestFrontRequest> got = front->GetRequests();
    std::vector<uint16_t> expected;
    for (int block : {40, 40, 20}) {
        expected.insert(expected.end(), block, 1);
        expected.insert(expected.end(), block, 4);
    }
    uint32_t next[5] = {0, 1, 1, 1, 1};
    for (size_t i = 1; i < got.size(); ++i) {
        const TTestPackage& p = got[i].package;
        ASSERT_EQ(p.series, expected[i - 1]) << "request " << i;
        EXPECT_EQ(p.seq, next[p.series]++);
        EXPECT_EQ(p.tid, p.series == 1 ? 0x100Au : 0x8001u);
        EXPECT_EQ(p.requestId, static_cast<int32_t>(p.series == 1 ? p.seq - 1 : 1000 + p.seq - 1));
        EXPECT_EQ(p.version, 0x11);
        EXPECT_EQ(p.chain, 'L');
    }
}

// Answers come back on the dialog and query topics and reach their
// subscribers; an answer outside the topics reaches the session callback.
TEST_F(Delivery, AnswersReachSubscribersAndTheCallback)
{
    MakeEngine(120);
    CTestFront* front = AddFront();
    TTestPackage rspPrivate;
    rspPrivate.series = 2;
    rspPrivate.tid = 0xF001;
    rspPrivate.Add(0x0007, "private");
    TTestPackage rspDirect;
    rspDirect.tid = 0x4002;
    rspDirect.Add(0x0007, "direct");
    front->SetScript(0x4001, {rspPrivate, rspDirect});
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));

    ASSERT_EQ(m_engine->AppendRequest(1, Request(0x100A, 7, "order")), 0);
    ASSERT_EQ(m_engine->AppendRequest(4, Request(0x8001, 8, "query")), 0);
    ASSERT_TRUE(Subscriber(1)->WaitForCount(1, kWaitMs));
    ASSERT_TRUE(Subscriber(4)->WaitForCount(1, kWaitMs));
    TTestPackage dialog = Subscriber(1)->GetPackages()[0];
    EXPECT_EQ(dialog.tid, 0x100Bu);
    EXPECT_EQ(dialog.requestId, 7);
    EXPECT_EQ(dialog.seq, 1u);
    ASSERT_EQ(dialog.fields.size(), 1u);
    EXPECT_EQ(dialog.fields[0].data, "order");
    EXPECT_EQ(Subscriber(4)->GetPackages()[0].requestId, 8);

    ASSERT_EQ(m_engine->SendDirect(Request(0x4001, 9, "x")), 0);
    ASSERT_TRUE(Subscriber(2)->WaitForCount(1, kWaitMs));
    EXPECT_EQ(Subscriber(2)->GetPackages()[0].fields[0].data, "private");
    // The first package there is the answer to the login-like package.
    ASSERT_TRUE(m_engine->WaitFor([&] { return m_engine->GetPackages().size() >= 2; }, kWaitMs));
    EXPECT_EQ(m_engine->GetPackages()[0].tid, TID_RspUserLogin);
    TTestPackage direct = m_engine->GetPackages()[1];
    EXPECT_EQ(direct.tid, 0x4002u);
    EXPECT_EQ(direct.series, 0);
    EXPECT_EQ(direct.requestId, 9);
}

// Packages of a topic arrive in order and intact, half of them zero-run
// coded by the front.
TEST_F(Delivery, InOrderAndIntactWithZeroRunCodedUnits)
{
    MakeEngine(120);
    CTestFront* front = AddFront();
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    for (int i = 0; i < 60; ++i)
        front->Publish(2, Numbered(0xF010, i));
    ASSERT_TRUE(Subscriber(2)->WaitForCount(60, kWaitMs));
    ExpectNumbered(Subscriber(2), 0xF010, 60);
    EXPECT_EQ(Subscriber(2)->GetRefusedCount(), 0);
    // Both kinds of unit really went over the wire.
    EXPECT_GE(front->GetZeroRunUnitCount(), 30);
    EXPECT_GE(front->GetPlainUnitCount(), 30);
}

TEST_F(Delivery, EveryUnitZeroRunCoded)
{
    MakeEngine(120);
    TTestFrontOptions options;
    options.compress = TTestFrontOptions::COMPRESS_ZERORUN;
    CTestFront* front = AddFront(options);
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    for (int i = 0; i < 30; ++i)
        front->Publish(3, Numbered(0xF011, i));
    ASSERT_TRUE(Subscriber(3)->WaitForCount(30, kWaitMs));
    ExpectNumbered(Subscriber(3), 0xF011, 30);
    EXPECT_GE(front->GetZeroRunUnitCount(), 30);
    EXPECT_EQ(front->GetPlainUnitCount(), 0);
}

// A repeated sequence number is dropped and the session goes on.
TEST_F(Delivery, RepeatedSequenceNumberIsDropped)
{
    MakeEngine(120);
    CTestFront* front = AddFront();
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    for (int i = 0; i < 10; ++i)
        front->Publish(3, Numbered(0xF012, i));
    ASSERT_TRUE(Subscriber(3)->WaitForCount(10, kWaitMs));
    front->Misbehave(CTestFront::REPEAT_SEQUENCE, 3);
    front->Misbehave(CTestFront::REPEAT_SEQUENCE, 3);
    for (int i = 10; i < 20; ++i)
        front->Publish(3, Numbered(0xF012, i));
    ASSERT_TRUE(Subscriber(3)->WaitForCount(20, kWaitMs));
    ExpectNumbered(Subscriber(3), 0xF012, 20);
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::DISCONNECTED), 0);
    // The repeats were dropped by the session, never offered to the subscriber.
    EXPECT_EQ(Subscriber(3)->GetRefusedCount(), 0);
}

// A gap ends the session with its reason; the new session resumes from the
// local count and the missing package arrives.
TEST_F(Delivery, GapEndsTheSessionAndTheNextOneResumes)
{
    MakeEngine(120);
    CTestFront* front = AddFront();
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    for (int i = 0; i < 10; ++i)
        front->Publish(2, Numbered(0xF013, i));
    ASSERT_TRUE(Subscriber(2)->WaitForCount(10, kWaitMs));
    front->Misbehave(CTestFront::SKIP_SEQUENCE, 2);
    for (int i = 10; i < 15; ++i)
        front->Publish(2, Numbered(0xF013, i));
    ASSERT_TRUE(m_engine->WaitForDisconnected(1, kWaitMs));
    EXPECT_EQ(NthEvent(TTestEngineEvent::DISCONNECTED, 1).code, kReasonSequenceGap);
    ASSERT_TRUE(Subscriber(2)->WaitForCount(15, kWaitMs));
    ExpectNumbered(Subscriber(2), 0xF013, 15);
    EXPECT_EQ(Subscriber(2)->GetRefusedCount(), 0);
    // The resuming login carried the local count.
    std::vector<TTestFrontRequest> requests = front->GetRequests();
    ASSERT_GE(requests.size(), 2u);
    const TTestField* entry = nullptr;
    for (const TTestField& f : requests[1].package.fields)
        if (f.fid == FID_CZEBDisseminationField && CTestFrontCodec::GetU16(f.data.data()) == 2)
            entry = &f;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CTestFrontCodec::GetU32(entry->data.data() + 2), 10u);
}

// A stream cut by a dropped connection resumes where it stopped: every
// package once, in order. The cut is made at a known place: a part is
// published and received, the connection dropped, and the rest published
// only once the session is gone, so it can only arrive over the second one.
TEST_F(Delivery, StreamResumesAfterTheFrontDrops)
{
    const int kBefore = 100;
    const int kTotal = 300;
    MakeEngine(120);
    CTestFront* front = AddFront();
    Start({front->GetAddress()});
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));
    for (int i = 0; i < kBefore; ++i)
        front->Publish(3, Numbered(0xF103, i));
    ASSERT_TRUE(Subscriber(3)->WaitForCount(kBefore, kWaitMs));
    front->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_engine->WaitForDisconnected(1, kWaitMs));
    EXPECT_EQ(NthEvent(TTestEngineEvent::DISCONNECTED, 1).code, kReasonReadFailed);
    for (int i = kBefore; i < kTotal; ++i)
        front->Publish(3, Numbered(0xF103, i));
    ASSERT_TRUE(m_engine->WaitForConnected(2, kWaitMs));
    ASSERT_TRUE(Subscriber(3)->WaitForCount(kTotal, kWaitMs));
    ExpectNumbered(Subscriber(3), 0xF103, kTotal);
    EXPECT_EQ(Subscriber(3)->GetRefusedCount(), 0);
    // The second login resumed from the local count.
    std::vector<TTestFrontRequest> requests = front->GetRequests();
    ASSERT_GE(requests.size(), 2u);
    bool resumed = false;
    for (const TTestField& f : requests[1].package.fields)
        if (f.fid == FID_CZEBDisseminationField && CTestFrontCodec::GetU16(f.data.data()) == 3)
            resumed = CTestFrontCodec::GetU32(f.data.data() + 2) == static_cast<uint32_t>(kBefore);
    EXPECT_TRUE(resumed);
}
