// The test front's answers made as the connection takes them
// (CTestFront::ReplyFrom): every package once and in order, what is
// published meanwhile after the last one, only a few made ahead of a
// client that reads nothing, and the cut-offs with their reasons.

#include "simfront/CRawFrontClient.h"
#include "support/Wait.h"

#include "tools/testfront/CTestFront.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const uint16_t kAnswerTopic = 4;
const uint32_t kAnswerTid = 0x9001;
const uint32_t kPublishedTid = 0x9003;
const uint16_t kPayloadFid = 0x7FE0;
// A package's payload: many of them outweigh the sockets' buffers.
const size_t kPayloadBytes = 3000;

// Package k of an answer: its number first in the payload.
TTestPackage Numbered(uint32_t tid, int k)
{
    TTestPackage p;
    p.tid = tid;
    std::string payload = std::to_string(k);
    payload.resize(kPayloadBytes, '.');
    p.Add(kPayloadFid, payload);
    return p;
}

int NumberOf(const TTestPackage& p)
{
    const TTestField* f = p.Find(kPayloadFid);
    return f != nullptr ? std::atoi(f->data.c_str()) : -1;
}

// An answer of `count` packages (0: without end), each counted in *made
// as it is made.
CTestFront::AnswerSource Counted(int count, std::atomic<int>* made)
{
    return [count, made](TTestPackage* p) {
        const int k = ++*made;
        *p = Numbered(kAnswerTid, k);
        return count == 0 || k < count;
    };
}

// A front whose connections follow their own instance of the answer topic
// (as the trading front's query topic).
std::unique_ptr<CTestFront> OwnTopicFront(const TTestFrontOptions& options)
{
    std::unique_ptr<CTestFront> front(new CTestFront(options));
    front->SetAcceptHook([](CTestFront* f, int connection) {
        f->FollowOwn(connection, kAnswerTopic, 1, static_cast<uint32_t>(connection));
    });
    return front;
}

struct TCutOffCase
{
    const char* name;
    size_t maxQueuedBytes;
    int unreadCutOffMs;
    // What the front is given for the connection that reads nothing.
    void (*load)(CTestFront* front, int connection, std::atomic<int>* made);
    CTestFront::ECutOff why;
};

void PrintTo(const TCutOffCase& c, std::ostream* os)
{
    *os << c.name;
}

class TestFrontCutOff : public ::testing::TestWithParam<TCutOffCase>
{
};

} // namespace

// Every package of an answer reaches a client that reads once, in order;
// what is published to the instance meanwhile, and a later answer, come
// after its last package, on one numbering.
TEST(TestFrontAnswerAsTaken, EveryPackageOnceInOrderThenWhatCameMeanwhile)
{
    std::unique_ptr<CTestFront> front = OwnTopicFront(TTestFrontOptions());
    ASSERT_TRUE(front->Start());
    CRawFrontClient client(front->GetPort());
    ASSERT_TRUE(front->WaitForAccepts(1, kqtest::kWaitCapMs));
    const int count = 3000;
    std::atomic<int> made{0};
    std::atomic<int> madeLater{0};
    front->RunLocked([&] {
        front->ReplyFrom(1, kAnswerTopic, Counted(count, &made));
        front->Publish(kAnswerTopic, Numbered(kPublishedTid, 1), 1);
        front->ReplyFrom(1, kAnswerTopic, [&](TTestPackage* p) {
            *p = Numbered(kAnswerTid + 2, ++madeLater);
            return madeLater.load() < 2;
        });
    });
    ASSERT_TRUE(
        client.WaitForPackage([](const TTestPackage& p) { return p.tid == kAnswerTid + 2 && NumberOf(p) == 2; }));
    std::vector<std::pair<uint32_t, int>> seen; // TID and number, as they came
    uint32_t seq = 0;
    for (const TTestPackage& p : client.Packages())
        if (p.series == kAnswerTopic) {
            EXPECT_EQ(p.seq, ++seq);
            seen.emplace_back(p.tid, NumberOf(p));
        }
    std::vector<std::pair<uint32_t, int>> expected;
    for (int k = 1; k <= count; ++k)
        expected.emplace_back(kAnswerTid, k);
    expected.emplace_back(kPublishedTid, 1);
    expected.emplace_back(kAnswerTid + 2, 1);
    expected.emplace_back(kAnswerTid + 2, 2);
    EXPECT_TRUE(seen == expected) << seen.size() << " packages";
    EXPECT_EQ(made.load(), count);
}

// An answer to a connection that counts packages beyond the end of its
// instance (its own dissemination field) is not made, since nothing of it
// would be sent; it is made, from its first package, once the connection
// follows the instance from its end again.
TEST(TestFrontAnswerAsTaken, AnAnswerWaitsUnmadeWhileItsConnectionIsBeyondTheEnd)
{
    std::unique_ptr<CTestFront> front = OwnTopicFront(TTestFrontOptions());
    ASSERT_TRUE(front->Start());
    CRawFrontClient client(front->GetPort());
    ASSERT_TRUE(front->WaitForAccepts(1, kqtest::kWaitCapMs));
    const int count = 2000;
    std::atomic<int> made{0};
    front->RunLocked([&] {
        front->FollowOwn(1, kAnswerTopic, 100, 1);
        front->ReplyFrom(1, kAnswerTopic, Counted(count, &made));
        front->SendTo(1, Numbered(kPublishedTid, 1));
    });
    // The front has turned with the answer waiting once the client has
    // the package sent after it.
    ASSERT_TRUE(client.WaitForPackage([](const TTestPackage& p) { return p.tid == kPublishedTid; }));
    EXPECT_EQ(made.load(), 0);
    front->FollowOwn(1, kAnswerTopic, 1, 1);
    ASSERT_TRUE(client.WaitForPackage(
        [](const TTestPackage& p) { return p.series == kAnswerTopic && NumberOf(p) == count; }));
    EXPECT_EQ(made.load(), count);
    // Numbered from 1, each package once.
    std::vector<uint32_t> seqs;
    for (const TTestPackage& p : client.Packages())
        if (p.series == kAnswerTopic)
            seqs.push_back(p.seq);
    std::vector<uint32_t> expected;
    for (uint32_t k = 1; k <= uint32_t(count); ++k)
        expected.push_back(k);
    EXPECT_TRUE(seqs == expected) << seqs.size() << " packages, the first numbered "
                                  << (seqs.empty() ? 0 : seqs.front());
}

// A client that reads nothing is cut off, its hook told why: past the cap
// for what is queued, or for leaving an answer unread, of which the front
// made only what the sockets' buffers and its bound hold.
TEST_P(TestFrontCutOff, SaysWhy)
{
    const TCutOffCase& c = GetParam();
    TTestFrontOptions options;
    options.maxQueuedBytes = c.maxQueuedBytes;
    options.unreadCutOffMs = c.unreadCutOffMs;
    std::unique_ptr<CTestFront> front = OwnTopicFront(options);
    std::vector<CTestFront::ECutOff> reasons;
    front->SetCutOffHook([&](CTestFront*, int, const CTestFront::TCutOff& cutOff) { reasons.push_back(cutOff.why); });
    ASSERT_TRUE(front->Start());
    CRawFrontClient silent(front->GetPort(), 4096);
    ASSERT_TRUE(front->WaitForAccepts(1, kqtest::kWaitCapMs));
    std::atomic<int> made{0};
    front->RunLocked([&] { c.load(front.get(), 1, &made); });
    ASSERT_TRUE(kqtest::WaitUntil([&] { return front->GetOpenConnectionCount() == 0; }));
    front->RunLocked([&] { EXPECT_EQ(reasons, std::vector<CTestFront::ECutOff>{c.why}); });
    // Far less than an answer made whole at once (there is no end to it).
    EXPECT_LT(size_t(made.load()) * kPayloadBytes, size_t(16) << 20) << made.load() << " packages made";
}

INSTANTIATE_TEST_SUITE_P(Reasons, TestFrontCutOff,
                         ::testing::Values(TCutOffCase{"AnswerLeftUnread", size_t(64) << 20, 300,
                                                       [](CTestFront* front, int connection, std::atomic<int>* made) {
                                                           front->ReplyFrom(connection, kAnswerTopic, Counted(0, made));
                                                       },
                                                       CTestFront::CUT_OFF_UNREAD},
                                           TCutOffCase{"QueuedPastTheCap", 64 * 1024, 0,
                                                       [](CTestFront* front, int connection, std::atomic<int>*) {
                                                           for (int k = 1; k <= 30; ++k)
                                                               front->SendTo(connection, Numbered(kPublishedTid, k));
                                                       },
                                                       CTestFront::CUT_OFF_CAP}),
                         [](const ::testing::TestParamInfo<TCutOffCase>& info) {
                             return std::string(info.param.name);
                         });

// A client whose answers pile up still to make is held back like one with
// too much unsent: past kMaxAnswersToMake the front reads none of its
// requests (an answer without end holds the others up here).
TEST(TestFrontAnswerAsTaken, TooManyAnswersToMakeHoldTheRequestsBack)
{
    TTestFrontOptions options;
    options.maxQueuedBytes = size_t(64) << 20;
    options.unreadCutOffMs = 0;
    std::unique_ptr<CTestFront> front = OwnTopicFront(options);
    std::atomic<int> made{0};
    front->SetRequestHook([&](CTestFront* f, int connection, const TTestPackage&) {
        f->ReplyFrom(connection, kAnswerTopic, Counted(0, &made));
        return true;
    });
    ASSERT_TRUE(front->Start());
    CRawFrontClient client(front->GetPort(), 4096);
    const size_t taken = CTestFront::kMaxAnswersToMake + 1;
    for (int i = 0; i < 200; ++i) {
        TTestPackage request;
        request.tid = 0x9100;
        request.series = kAnswerTopic;
        request.requestId = i;
        ASSERT_TRUE(client.Send(request));
    }
    ASSERT_TRUE(front->WaitFor([&] { return front->GetRequestCount() >= taken; }, kqtest::kWaitCapMs));
    EXPECT_FALSE(front->WaitFor([&] { return front->GetRequestCount() > taken; }, 500));
    EXPECT_EQ(front->GetRequestCount(), taken);
    EXPECT_EQ(front->GetOpenConnectionCount(), 1);
}
