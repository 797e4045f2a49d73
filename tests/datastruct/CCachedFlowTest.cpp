/*
 * Tests a cached flow: a numbered sequence of packages held in memory. Ids count every append,
 * even after old packages are dropped for a cache limit. A change of phase number empties the
 * flow, and an attached underlying flow supplies packages that are no longer cached and, when
 * write-through is on, receives each new one. CFlowReader walks such a flow in id order and starts
 * again at id 0 when the phase changes. The tests also cover waking a reactor on each accepted
 * append, and appending on one thread while another reads and releases.
 */
#include "datastruct/CCachedFlow.h"
#include "datastruct/CFlowReader.h"
#include "datastruct/CPackage.h"
#include "event/CEventDispatcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A plain flow of strings, used as the underlying flow.
class CVectorFlow : public CFlow
{
public:
    // Stores packages as strings. destroyed, when given, counts destructions, so a test can see
    // who deletes the flow.
    explicit CVectorFlow(int* destroyed = nullptr) : m_pDestroyed(destroyed) {}
    ~CVectorFlow() override
    {
        if (m_pDestroyed != nullptr)
            (*m_pDestroyed)++;
    }
    int GetCount() override { return m_nCount; }
    uint16_t GetCommPhaseNo() override { return m_nPhase; }
    // Fails with -1 for an id out of range, for the id marked missing, and when the buffer is
    // shorter than the package.
    int Get(int id, void* buffer, int length) override
    {
        if (id < 0 || id >= static_cast<int>(m_packages.size()) || m_missing == id)
            return -1;
        const std::string& p = m_packages[static_cast<size_t>(id)];
        if (static_cast<int>(p.size()) > length)
            return -1;
        memcpy(buffer, p.data(), p.size());
        return static_cast<int>(p.size());
    }
    // Counts every call; only a new phase clears the packages and resets the count.
    void SetCommPhaseNo(uint16_t phase) override
    {
        m_phaseCalls++;
        if (phase != m_nPhase) {
            m_nPhase = phase;
            m_packages.clear();
            m_nCount = 0;
        }
    }
    // Refuses a negative count, a count above the current one, and any call while m_refuseTruncate
    // is set.
    bool Truncate(int count) override
    {
        if (count < 0 || count > m_nCount || m_refuseTruncate)
            return false;
        m_packages.resize(static_cast<size_t>(count));
        m_nCount = count;
        return true;
    }
    // The new package's id is the count before the append.
    int Append(void* data, int length) override
    {
        m_packages.emplace_back(static_cast<char*>(data), static_cast<size_t>(length));
        return m_nCount++;
    }
    int* GetCountPtr() override { return &m_nCount; }

    std::vector<std::string> m_packages;
    int m_nCount = 0;
    uint16_t m_nPhase = 0;
    int m_phaseCalls = 0;
    int m_missing = -1;
    bool m_refuseTruncate = false;

private:
    int* m_pDestroyed;
};

// Append takes a non-const pointer, hence the cast.
int AppendText(CFlow* flow, const std::string& text)
{
    return flow->Append(const_cast<char*>(text.data()), static_cast<int>(text.size()));
}

std::string Read(CReadOnlyFlow* flow, int id)
{
    char buffer[256];
    int length = flow->Get(id, buffer, sizeof(buffer));
    if (length < 0)
        return "<none>";
    return std::string(buffer, static_cast<size_t>(length));
}

// With at most 3 packages cached, ids 0 and 1 are dropped, but ids keep counting up to 5. With no
// underlying flow there is no count pointer.
TEST(CCachedFlowTest, MaxObjectsDropsOldestButKeepsCounting)
{
    CCachedFlow flow(false, 3, 100);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(AppendText(&flow, "p" + std::to_string(i)), i);
    EXPECT_EQ(flow.GetCount(), 5);
    EXPECT_EQ(Read(&flow, 0), "<none>");
    EXPECT_EQ(Read(&flow, 1), "<none>");
    for (int i = 2; i < 5; i++)
        EXPECT_EQ(Read(&flow, i), "p" + std::to_string(i));
    EXPECT_EQ(flow.GetCountPtr(), nullptr);
}

// A limit of 0 keeps all 50 packages. PopFront fails on an empty flow; later it releases id 0
// without lowering the count.
TEST(CCachedFlowTest, NoLimitNeverDropsAndPopFront)
{
    CCachedFlow flow(false, 0, 100);
    EXPECT_FALSE(flow.PopFront());
    for (int i = 0; i < 50; i++)
        AppendText(&flow, std::string(40, static_cast<char>('a' + i % 26)));
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(Read(&flow, i), std::string(40, static_cast<char>('a' + i % 26)));
    EXPECT_TRUE(flow.PopFront());
    EXPECT_EQ(Read(&flow, 0), "<none>");
    EXPECT_EQ(Read(&flow, 1), std::string(40, 'b'));
    EXPECT_EQ(flow.GetCount(), 50);
}

// A package above 10 bytes and a negative length are refused with -1 and take no id. Exactly 10
// bytes and an empty package are accepted.
TEST(CCachedFlowTest, RefusedAppends)
{
    CCachedFlow flow(false, 0, 10);
    EXPECT_EQ(AppendText(&flow, std::string(11, 'x')), -1);
    EXPECT_EQ(flow.Append(const_cast<char*>("x"), -1), -1);
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(AppendText(&flow, std::string(10, 'x')), 0);
    EXPECT_EQ(AppendText(&flow, ""), 1);
    EXPECT_EQ(Read(&flow, 1), "");
    // Ids at or beyond the count, and negative ids.
    EXPECT_EQ(Read(&flow, 2), "<none>");
    EXPECT_EQ(Read(&flow, -1), "<none>");
}

// Makes 65537 appends of 4 bytes each; ids on both sides of 65536, and one far back, must read
// their own values.
TEST(CCachedFlowTest, SecondIndexBlockAtId65536)
{
    CCachedFlow flow(false, 0, 10000);
    int id = -1;
    for (int i = 0; i <= 65536; i++) {
        int value = i;
        id = flow.Append(&value, sizeof(value));
    }
    EXPECT_EQ(id, 65536);
    int value = 0;
    EXPECT_EQ(flow.Get(65535, &value, sizeof(value)), 4);
    EXPECT_EQ(value, 65535);
    EXPECT_EQ(flow.Get(65536, &value, sizeof(value)), 4);
    EXPECT_EQ(value, 65536);
    EXPECT_EQ(flow.Get(1234, &value, sizeof(value)), 4);
    EXPECT_EQ(value, 1234);
}

// Setting the current phase keeps the packages; a new phase empties the flow, and ids restart at
// 0.
TEST(CCachedFlowTest, PhaseChangeEmptiesTheFlow)
{
    CCachedFlow flow(false, 0, 100);
    AppendText(&flow, "a");
    AppendText(&flow, "b");
    flow.SetCommPhaseNo(0);
    EXPECT_EQ(flow.GetCount(), 2);
    flow.SetCommPhaseNo(7);
    EXPECT_EQ(flow.GetCommPhaseNo(), 7);
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(AppendText(&flow, "c"), 0);
    EXPECT_EQ(Read(&flow, 0), "c");
    EXPECT_TRUE(flow.Truncate(0)); // without an underlying flow: nothing changes
    EXPECT_EQ(flow.GetCount(), 1);
}

// A 10-byte package read into a 4-byte buffer ends the process with exit code 1 and a runtime
// error report.
TEST(CCachedFlowDeathTest, ShortBufferIsFatal)
{
    CCachedFlow flow(false, 0, 100);
    AppendText(&flow, "0123456789");
    char buffer[4];
    // The report goes to standard output; the death test reads standard error.
    EXPECT_EXIT((dup2(2, 1), flow.Get(0, buffer, sizeof(buffer))), ::testing::ExitedWithCode(1),
                "RuntimeError:Insufficient buffer length while reading CFlow in line 177 of file "
                "\\.\\.\\\\\\.\\.\\\\source\\\\datastruct\\\\CachedFlow");
}

// With a cache of 2, the flow still takes the underlying flow's phase 3 and count 4 and shares its
// count. The cached flow deletes the underlying flow when it is itself destroyed.
TEST(CCachedFlowTest, AttachLoadsUnderlyingFlowAndWritesThrough)
{
    int destroyed = 0;
    {
        CVectorFlow* under = new CVectorFlow(&destroyed);
        under->m_nPhase = 3;
        for (int i = 0; i < 4; i++) {
            std::string s = "u" + std::to_string(i);
            under->Append(const_cast<char*>(s.data()), static_cast<int>(s.size()));
        }
        CCachedFlow flow(true, 2, 100);
        EXPECT_EQ(flow.AttachUnderFlow(under), 0);
        EXPECT_EQ(flow.GetCommPhaseNo(), 3);
        EXPECT_EQ(flow.GetCount(), 4);
        EXPECT_EQ(flow.GetCountPtr(), &under->m_nCount);
        // Ids 0 and 1 left the cache; the underlying flow supplies them.
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(Read(&flow, i), "u" + std::to_string(i));
        // In step: the new package is written through.
        EXPECT_EQ(AppendText(&flow, "n4"), 4);
        EXPECT_EQ(under->m_nCount, 5);
        EXPECT_EQ(under->m_packages[4], "n4");
        // The phase is passed on, changed or not.
        flow.SetCommPhaseNo(3);
        EXPECT_EQ(under->m_phaseCalls, 1);
        EXPECT_EQ(flow.GetCount(), 5);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1); // owned by the cached flow
}

TEST(CCachedFlowTest, FullCacheRefusesWhenUnderlyingFlowLagsBehind)
{
    CVectorFlow* under = new CVectorFlow;
    CCachedFlow flow(false, 2, 100); // no write-through: the underlying flow lags
    flow.AttachUnderFlow(under);
    EXPECT_EQ(AppendText(&flow, "a"), 0);
    EXPECT_EQ(AppendText(&flow, "b"), 1);
    // Dropping id 0 is allowed: the underlying count (0) is not below 0.
    EXPECT_EQ(AppendText(&flow, "c"), 2);
    // Now id 0 is gone and the underlying flow does not hold it.
    EXPECT_EQ(AppendText(&flow, "d"), -1);
    // The refused append takes no id, so the count stays 3, and the underlying flow still holds
    // nothing.
    EXPECT_EQ(flow.GetCount(), 3);
    EXPECT_EQ(under->m_nCount, 0);
}

// Truncate cuts both flows to 2, so id 2 reads nothing and the next append reuses id 2, which is
// written through. When the underlying flow refuses, Truncate fails and the count stays 3.
TEST(CCachedFlowTest, TruncateReloadsFromUnderlyingFlow)
{
    CVectorFlow* under = new CVectorFlow;
    CCachedFlow flow(true, 0, 100);
    flow.AttachUnderFlow(under);
    for (int i = 0; i < 5; i++)
        AppendText(&flow, "w" + std::to_string(i));
    EXPECT_EQ(under->m_nCount, 5);
    EXPECT_TRUE(flow.Truncate(2));
    EXPECT_EQ(flow.GetCount(), 2);
    EXPECT_EQ(Read(&flow, 1), "w1");
    EXPECT_EQ(Read(&flow, 2), "<none>");
    EXPECT_EQ(AppendText(&flow, "x"), 2);
    EXPECT_EQ(under->m_packages[2], "x");
    under->m_refuseTruncate = true;
    EXPECT_FALSE(flow.Truncate(1));
    EXPECT_EQ(flow.GetCount(), 3);
}

// Id 1 cannot be read from the underlying flow, yet it still counts, so ids 2 and 3 keep their
// places.
TEST(CCachedFlowTest, UnreadablePackageOfUnderlyingFlowKeepsItsId)
{
    CVectorFlow* under = new CVectorFlow;
    for (const char* s : {"a", "b", "c"})
        under->Append(const_cast<char*>(s), 1);
    under->m_missing = 1;
    CCachedFlow flow(true, 0, 100);
    flow.AttachUnderFlow(under);
    EXPECT_EQ(flow.GetCount(), 3);
    EXPECT_EQ(Read(&flow, 0), "a");
    EXPECT_EQ(Read(&flow, 1), "<none>");
    EXPECT_EQ(Read(&flow, 2), "c");
    EXPECT_EQ(AppendText(&flow, "d"), 3);
    EXPECT_EQ(under->m_nCount, 4); // still in step, so written through
}

// AttachFlow's second argument is the first id to read, so reading starts at bb. After the phase
// change the reader starts again at id 0 and takes the new phase, and GetId reports the next id,
// 1.
TEST(CFlowReaderTest, ReadsInOrderAndRestartsOnPhaseChange)
{
    CCachedFlow flow(false, 0, 100);
    CFlowReader reader;
    char buffer[100];
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), -1); // no flow
    EXPECT_EQ(reader.GetId(), 0);
    for (const char* s : {"a", "bb", "ccc", "dddd"})
        AppendText(&flow, s);
    reader.AttachFlow(&flow, 1);
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), 3);
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), 4);
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), -1); // end of flow
    EXPECT_EQ(reader.GetId(), 4);
    flow.SetCommPhaseNo(9);
    AppendText(&flow, "new");
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), 3);
    EXPECT_EQ(memcmp(buffer, "new", 3), 0);
    EXPECT_EQ(reader.m_nCommPhaseNo, 9);
    EXPECT_EQ(reader.GetId(), 1);
}

// With one package cached, id 0 is gone, so a reader at id 0 fails each time and never moves on.
TEST(CFlowReaderTest, DroppedPackageStallsTheReader)
{
    CCachedFlow flow(false, 1, 100);
    AppendText(&flow, "a");
    AppendText(&flow, "b");
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    char buffer[10];
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(reader.GetNext(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(reader.GetId(), 0);
}

// On success the package range covers the package's bytes. At the end of the flow the range is
// left as Reset made it, 100 bytes.
TEST(CFlowReaderTest, GetNextPackageFillsPackageRange)
{
    CCachedFlow flow(false, 0, 100);
    AppendText(&flow, "hello");
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    CPackage package;
    package.AllocateMax(100, 10);
    package.Reset();
    EXPECT_TRUE(reader.GetNextPackage(&package));
    EXPECT_EQ(package.Length(), 5);
    EXPECT_EQ(memcmp(package.Address(), "hello", 5), 0);
    package.Reset();
    EXPECT_FALSE(reader.GetNextPackage(&package));
    EXPECT_EQ(package.Length(), 100);
}

// Counts wake-ups; the counter is atomic because appends may run on another thread.
class CWakeCounter : public CEventDispatcher
{
public:
    void HandleOtherTask() override {}
    void WakeUp() override { m_wakeUps++; }
    std::atomic<int> m_wakeUps{0};
};

// Only appends made after SetReactor wake the reactor, once per accepted append, including through
// AppendUnlocked; a refused append wakes nothing.
TEST(CCachedFlowTest, AppendWakesThePublishingReactor)
{
    CWakeCounter reactor;
    CCachedFlow flow(false, 0, 10);
    AppendText(&flow, "a");
    flow.SetReactor(&reactor);
    EXPECT_EQ(flow.GetReactor(), &reactor);
    AppendText(&flow, "b");
    EXPECT_EQ(reactor.m_wakeUps, 1);
    flow.AppendUnlocked(const_cast<char*>("c"), 1);
    EXPECT_EQ(reactor.m_wakeUps, 2);
    AppendText(&flow, std::string(11, 'x')); // refused: no wake-up
    EXPECT_EQ(reactor.m_wakeUps, 2);
}

// The request-flow pattern: one thread appends, another reads in order and
// releases what it has read; every package arrives whole and in order while
// the cache list's blocks are filled, drained and reused under both.
TEST(CCachedFlowTest, AppendOnOneThreadReadAndReleaseOnAnother)
{
    // Each package's first four bytes hold its id and the rest hold the id's low byte, with
    // lengths from 4 to 193, so a torn, lost or reordered package shows up.
    const int kPackages = 20000;
    CWakeCounter reactor;
    CCachedFlow flow(false, 0, 1000);
    flow.SetReactor(&reactor);
    std::thread producer([&] {
        char bytes[200];
        for (int i = 0; i < kPackages; i++) {
            int length = 4 + i % 190;
            memset(bytes, static_cast<char>(i), sizeof(bytes));
            memcpy(bytes, &i, sizeof(i));
            ASSERT_EQ(flow.Append(bytes, length), i);
        }
    });
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    char buffer[200];
    int received = 0;
    bool intact = true;
    // GetNext fails until the producer has appended the next id, hence the yield. Each package is
    // popped once read, so the cache's blocks keep draining and being reused.
    while (received < kPackages && intact) {
        int length = reader.GetNext(buffer, sizeof(buffer));
        if (length < 0) {
            std::this_thread::yield();
            continue;
        }
        int id = -1;
        memcpy(&id, buffer, sizeof(id));
        intact = id == received && length == 4 + received % 190;
        for (int k = 4; k < length && intact; k++)
            intact = buffer[k] == static_cast<char>(received);
        EXPECT_TRUE(flow.PopFront());
        received++;
    }
    producer.join();
    EXPECT_TRUE(intact) << "package " << received;
    EXPECT_EQ(received, kPackages);
    // Releasing does not lower the count of ids. Every append came after SetReactor, so there is
    // one wake-up per package.
    EXPECT_EQ(flow.GetCount(), kPackages);
    EXPECT_FALSE(flow.PopFront());
    EXPECT_EQ(reactor.m_wakeUps, kPackages);
}

// The publishing session sets the reactor on its own thread while the
// owner's thread may already append.
TEST(CCachedFlowTest, ReactorSetWhileAnotherThreadAppends)
{
    CWakeCounter reactor;
    CCachedFlow flow(false, 1, 100);
    // started ensures at least one append has happened before SetReactor runs, so setting the
    // reactor overlaps the appends.
    std::atomic<bool> started{false};
    std::thread producer([&] {
        char byte = 'x';
        for (int i = 0; i < 2000; i++) {
            flow.Append(&byte, 1);
            started = true;
        }
    });
    while (!started)
        std::this_thread::yield();
    flow.SetReactor(&reactor);
    producer.join();
    EXPECT_EQ(flow.GetReactor(), &reactor);
    EXPECT_EQ(flow.GetCount(), 2000);
}

} // namespace
