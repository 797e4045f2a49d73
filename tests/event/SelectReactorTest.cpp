#include "EventTestUtil.h"

#include "event/CSelectReactor.h"
#include "platform/SocketApi.h"
#include "support/SocketPair.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace kqtest;
using namespace eventtest;

namespace {

// A handler over one descriptor that counts the calls it gets.
class IOHandler : public CEventHandler
{
public:
    IOHandler(CReactor* reactor, int readId, int writeId) : CEventHandler(reactor), readId(readId), writeId(writeId) {}
    int readId;
    int writeId;
    int inputs = 0;
    int outputs = 0;
    std::function<void()> onInput;

    void GetIds(int* r, int* w) override
    {
        *r = readId;
        *w = writeId;
    }
    int HandleInput() override
    {
        inputs++;
        if (onInput)
            onInput();
        return 0;
    }
    int HandleOutput() override
    {
        outputs++;
        return 0;
    }
};

// A descriptor that is always readable (never read) and writable. Linux:
// an eventfd with count 1. Windows: one end of a loopback pair with a byte
// from the other.
class ReadyFd
{
public:
#ifndef _WIN32
    ReadyFd() : fd(eventfd(1, EFD_CLOEXEC))
    {
    }
    ~ReadyFd()
    {
        close(fd);
    }
#else
    ReadyFd() : fd(-1)
    {
        if (kqtest::StreamSocketPair(m_pair) && SocketSend(m_pair[1], "x", 1, 0) == 1) {
            fd = m_pair[0];
            TSocketWait wait = {fd, kSocketReadable, 0};
            SocketWait(&wait, 1, kqtest::kWaitCapMs); // the byte has arrived
        }
    }
    ~ReadyFd()
    {
        kqtest::CloseSocketPair(m_pair);
    }

private:
    int m_pair[2] = {-1, -1};

public:
#endif
    int fd;
};

// The reactor's loop does not run in these tests: the polling step is
// called directly on this thread, which the dispatcher allows.
class SelectReactorTest : public ::testing::Test
{
protected:
    CountingReactor reactor;
};

TEST_F(SelectReactorTest, RemoveIOInHandleInputSkipsHandleOutputAndIsErasedNextStep)
{
    ReadyFd ready;
    ASSERT_GE(ready.fd, 0);
    IOHandler self(&reactor, ready.fd, ready.fd);
    IOHandler after(&reactor, ready.fd, ready.fd);
    self.onInput = [&] { reactor.RemoveIO(&self); };
    reactor.RegisterIO(&self);
    reactor.RegisterIO(&after);
    reactor.HandleOtherTask();
    EXPECT_EQ(1, self.inputs);
    EXPECT_EQ(0, self.outputs);
    EXPECT_EQ(1, after.inputs);
    EXPECT_EQ(1, after.outputs);
    EXPECT_EQ(2u, reactor.IOListSize()); // still there, nulled
    reactor.HandleOtherTask();
    EXPECT_EQ(1u, reactor.IOListSize());
    EXPECT_EQ(1, self.inputs);
    EXPECT_EQ(2, after.inputs);
}

TEST_F(SelectReactorTest, HandlerDeletedInItsOwnHandleInputIsNotTouchedAgain)
{
    ReadyFd ready;
    IOHandler* victim = new IOHandler(&reactor, ready.fd, ready.fd);
    victim->onInput = [&] { delete victim; };
    IOHandler other(&reactor, ready.fd, 0);
    reactor.RegisterIO(victim);
    reactor.RegisterIO(&other);
    reactor.HandleOtherTask();
    EXPECT_EQ(1, other.inputs);
    reactor.HandleOtherTask();
    EXPECT_EQ(2, other.inputs);
}

TEST_F(SelectReactorTest, HandlerRegisteredDuringThePassIsServedInIt)
{
    ReadyFd ready;
    IOHandler late(&reactor, -1, 0);
    IOHandler first(&reactor, ready.fd, 0);
    first.onInput = [&] {
        if (first.inputs == 1)
            reactor.RegisterIO(&late);
    };
    reactor.RegisterIO(&first);
    reactor.HandleOtherTask();
    EXPECT_EQ(1, late.inputs);
}

TEST_F(SelectReactorTest, NegativeIdsAreServedEveryStep)
{
    IOHandler always(&reactor, -1, -1);
    IOHandler inputOnly(&reactor, -1, 0);
    reactor.RegisterIO(&always);
    reactor.RegisterIO(&inputOnly);
    reactor.HandleOtherTask();
    reactor.HandleOtherTask();
    EXPECT_EQ(2, always.inputs);
    EXPECT_EQ(2, always.outputs);
    EXPECT_EQ(2, inputOnly.inputs);
    EXPECT_EQ(0, inputOnly.outputs);
}

// A handler served every step (input held in its transport) is served
// without the step first waiting out the poll time-out on the descriptors
// that are idle.
TEST_F(SelectReactorTest, NegativeIdDoesNotWaitForThePollTimeout)
{
    int fds[2];
    ASSERT_TRUE(StreamSocketPair(fds));
    IOHandler idle(&reactor, fds[0], 0);
    IOHandler buffered(&reactor, -fds[1], 0);
    reactor.RegisterIO(&idle);
    reactor.RegisterIO(&buffered);
    reactor.SetPollTimeout(20000);
    auto start = std::chrono::steady_clock::now();
    reactor.HandleOtherTask();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(1, buffered.inputs);
    EXPECT_EQ(0, idle.inputs);
    EXPECT_LT(waited, std::chrono::seconds(10)); // not the 20 s time-out
    CloseSocketPair(fds);
}

TEST_F(SelectReactorTest, ServesReadinessOfRealSockets)
{
    int fds[2];
    ASSERT_TRUE(StreamSocketPair(fds));
    IOHandler reader(&reactor, fds[0], 0);
    IOHandler writer(&reactor, 0, fds[1]);
    IOHandler zero(&reactor, 0, 0);
    reactor.RegisterIO(&reader);
    reactor.RegisterIO(&writer);
    reactor.RegisterIO(&zero);
    reactor.HandleOtherTask();
    EXPECT_EQ(0, reader.inputs); // nothing to read yet
    EXPECT_EQ(1, writer.outputs);
    ASSERT_EQ(1, SocketSend(fds[1], "x", 1, 0));
    ASSERT_TRUE(WaitUntil([&] {
        TSocketWait wait = {fds[0], kSocketReadable, 0};
        return SocketWait(&wait, 1, 0) == 1;
    }));
    reactor.HandleOtherTask();
    EXPECT_EQ(1, reader.inputs);
    EXPECT_EQ(0, zero.inputs + zero.outputs);

    // A handler registered twice is served twice.
    reactor.RegisterIO(&reader);
    reactor.HandleOtherTask();
    EXPECT_EQ(3, reader.inputs);

    // A closed peer shows as readable (end of stream), as select reports it.
    char c;
    ASSERT_EQ(1, SocketRecv(fds[0], &c, 1, 0));
    CloseSocket(fds[1]);
    fds[1] = -1;
    reactor.RemoveIO(&writer);
    ASSERT_TRUE(WaitUntil([&] {
        TSocketWait wait = {fds[0], kSocketReadable, 0};
        return SocketWait(&wait, 1, 0) == 1;
    }));
    reactor.HandleOtherTask();
    EXPECT_EQ(5, reader.inputs);
    CloseSocketPair(fds);
}

// A handler left registered with a socket closed under it: its step finds
// the socket failed and serves it (its read or write meets the error), and
// the other handlers are served in the same step, on both systems (select
// on Windows fails the whole set for one such socket).
TEST_F(SelectReactorTest, AClosedSocketIsReportedAndTheOthersServedInTheSameStep)
{
    ReadyFd ready;
    ASSERT_GE(ready.fd, 0);
    int fds[2];
    ASSERT_TRUE(StreamSocketPair(fds));
    const int stale = fds[1];
    CloseSocket(stale);
    fds[1] = -1;
    IOHandler live(&reactor, ready.fd, ready.fd);
    IOHandler staleReader(&reactor, stale, 0);
    IOHandler staleWriter(&reactor, 0, stale);
    reactor.RegisterIO(&staleReader);
    reactor.RegisterIO(&live);
    reactor.RegisterIO(&staleWriter);
    reactor.SetPollTimeout(kWaitCapMs); // a safety net: the step returns at once
    reactor.HandleOtherTask();
    EXPECT_EQ(1, live.inputs);
    EXPECT_EQ(1, live.outputs);
    EXPECT_EQ(1, staleReader.inputs);
    EXPECT_EQ(1, staleWriter.outputs);
    EXPECT_EQ(0, staleReader.outputs + staleWriter.inputs);
    CloseSocketPair(fds);
}

TEST_F(SelectReactorTest, AtMost64ReadAnd64WriteIdsArePolledButMaxIdCountsAll)
{
#ifndef _WIN32
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur < 512 && limit.rlim_max >= 512) {
        limit.rlim_cur = 512;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
    std::vector<std::unique_ptr<ReadyFd>> fds;
    std::vector<std::unique_ptr<IOHandler>> handlers;
    for (int i = 0; i < 65; i++) {
        fds.emplace_back(new ReadyFd);
        ASSERT_GE(fds.back()->fd, 0);
    }
    // Give the 65th handler the highest descriptor.
    std::sort(fds.begin(), fds.end(),
              [](const std::unique_ptr<ReadyFd>& a, const std::unique_ptr<ReadyFd>& b) { return a->fd < b->fd; });
    for (int i = 0; i < 65; i++) {
        handlers.emplace_back(new IOHandler(&reactor, fds[i]->fd, fds[i]->fd));
        reactor.RegisterIO(handlers.back().get());
    }
    TIdSet readSet;
    TIdSet writeSet;
    int maxId = 0;
    reactor.PrepareIds(&readSet, &writeSet, &maxId);
    EXPECT_EQ(kMaxPolledIds, readSet.nCount);
    EXPECT_EQ(kMaxPolledIds, writeSet.nCount);
    EXPECT_FALSE(readSet.Has(fds[64]->fd));
    EXPECT_FALSE(writeSet.Has(fds[64]->fd));
    EXPECT_TRUE(readSet.Has(fds[63]->fd));
    EXPECT_EQ(fds[64]->fd, maxId);

    reactor.HandleOtherTask();
    reactor.HandleOtherTask();
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(2, handlers[i]->inputs) << i;
        EXPECT_EQ(2, handlers[i]->outputs) << i;
    }
    EXPECT_EQ(0, handlers[64]->inputs);
    EXPECT_EQ(0, handlers[64]->outputs);

    // Once one of the others leaves, the 65th fits.
    reactor.RemoveIO(handlers[0].get());
    reactor.HandleOtherTask();
    EXPECT_EQ(1, handlers[64]->inputs);
    EXPECT_EQ(1, handlers[64]->outputs);
    handlers.clear();
}

TEST_F(SelectReactorTest, IdSetHoldsEachIdOnceAndAtMost64)
{
    TIdSet set;
    set.nCount = 0;
    EXPECT_TRUE(set.Add(5));
    EXPECT_TRUE(set.Add(5));
    EXPECT_EQ(1, set.nCount);
    for (int i = 0; i < 63; i++)
        EXPECT_TRUE(set.Add(100 + i));
    EXPECT_FALSE(set.Add(7));
    EXPECT_TRUE(set.Add(5)); // already there
    EXPECT_FALSE(set.Has(7));
}

TEST_F(SelectReactorTest, WakeUpEndsTheNextWaitAndIsDrained)
{
    reactor.SetPollTimeout(60000);
    reactor.WakeUp();
    reactor.WakeUp();          // one pending wake-up: one write
    reactor.HandleOtherTask(); // returns at once: the descriptor is set
    EXPECT_EQ(1u, reactor.GetWakeUpCount());
    // Drained: with a short time-out the next step ends by time-out alone.
    reactor.SetPollTimeout(1);
    reactor.HandleOtherTask();
    EXPECT_EQ(1u, reactor.GetWakeUpCount());
    reactor.SetPollTimeout(60000);
    reactor.WakeUp();
    reactor.HandleOtherTask();
    EXPECT_EQ(2u, reactor.GetWakeUpCount());
}

} // namespace
