/*
 * Tests the dialog flow as a bounded queue of packages. Append hands out consecutive ids and
 * returns -1 once kMaxPending packages are waiting unread. Get copies a package out once, and
 * after that the package is wiped and released. Wake-ups go to the waker given to SetReactor. A
 * subclass reads the index blocks directly to check the wiping, and a waker records GetCount at
 * each WakeUp.
 */
#include "userapi_se/CQuarnWevoUserDialogFlow.h"

#include "datastruct/IFlowWaker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(CQuarnWevoUserDialogFlowTest, PendingLimitCountsPackagesNotYetRead)
{
    CQuarnWevoUserDialogFlow flow;
    char package[24];
    memset(package, 'r', sizeof(package));
    for (int i = 0; i < CQuarnWevoUserDialogFlow::kMaxPending; ++i)
        ASSERT_EQ(flow.Append(package, sizeof(package)), i);
    // One append past kMaxPending is refused while none has been read yet.
    EXPECT_EQ(flow.Append(package, sizeof(package)), -1);
    // A refused append leaves the count unchanged.
    EXPECT_EQ(flow.GetCount(), CQuarnWevoUserDialogFlow::kMaxPending);

    // A read releases the package read: one more fits.
    char buffer[64];
    EXPECT_EQ(flow.Get(0, buffer, sizeof(buffer)), static_cast<int>(sizeof(package)));
    EXPECT_EQ(memcmp(buffer, package, sizeof(package)), 0);
    // A second read of the same id fails because the first read released it.
    EXPECT_EQ(flow.Get(0, buffer, sizeof(buffer)), -1);
    // The id goes on from kMaxPending rather than reusing 0: the read freed a pending slot, not an
    // id.
    EXPECT_EQ(flow.Append(package, sizeof(package)), CQuarnWevoUserDialogFlow::kMaxPending);
    EXPECT_EQ(flow.Append(package, sizeof(package)), -1);
}

TEST(CQuarnWevoUserDialogFlowTest, ReadsInOrderAndCountsWithoutLock)
{
    CQuarnWevoUserDialogFlow flow;
    EXPECT_TRUE(flow.Truncate(0));
    EXPECT_EQ(flow.GetCount(), 0);
    for (int i = 0; i < 3; ++i) {
        char byte = static_cast<char>('a' + i);
        EXPECT_EQ(flow.Append(&byte, 1), i);
    }
    EXPECT_EQ(flow.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        char byte = 0;
        EXPECT_EQ(flow.Get(i, &byte, 1), 1);
        EXPECT_EQ(byte, 'a' + i);
    }
}

namespace {
// Shows where the flow stored each package.
class CInspectedDialogFlow : public CQuarnWevoUserDialogFlow
{
public:
    // Splits the id into an index block (id / kIndexBlockEntries) and an entry within it, then
    // returns the stored bytes' address so the test can look at them after Get.
    const char* StoredAt(int id) const { return m_pIndex[id / kIndexBlockEntries][id % kIndexBlockEntries].pData; }
};

bool AllZero(const char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}
} // namespace

TEST(CQuarnWevoUserDialogFlowTest, APackageIsWipedFromItsBlockOnceRead)
{
    CInspectedDialogFlow flow;
    char first[] = "request with password-1";
    char second[] = "request with password-2";
    ASSERT_EQ(flow.Append(first, sizeof(first)), 0);
    ASSERT_EQ(flow.Append(second, sizeof(second)), 1);
    // Both in the one block, which stays allocated while the flow lives.
    const char* firstStored = flow.StoredAt(0);
    const char* secondStored = flow.StoredAt(1);
    ASSERT_EQ(memcmp(firstStored, first, sizeof(first)), 0);

    char buffer[64];
    ASSERT_EQ(flow.Get(0, buffer, sizeof(buffer)), static_cast<int>(sizeof(first)));
    // sizeof(first) includes the terminating NUL, so the whole stored copy must be zero.
    EXPECT_TRUE(AllZero(firstStored, sizeof(first)));
    EXPECT_EQ(memcmp(secondStored, second, sizeof(second)), 0); // not yet sent: kept
    ASSERT_EQ(flow.Get(1, buffer, sizeof(buffer)), static_cast<int>(sizeof(second)));
    EXPECT_EQ(memcmp(buffer, second, sizeof(second)), 0);
    EXPECT_TRUE(AllZero(secondStored, sizeof(second)));
}

namespace {
// Records the count the flow shows to its publishing reactor at each
// wake-up (what the reactor's turn would read).
class CCountAtWakeUp : public IFlowWaker
{
public:
    explicit CCountAtWakeUp(CQuarnWevoUserDialogFlow* flow) : m_pFlow(flow) {}
    void WakeUp() override { m_counts.push_back(m_pFlow->GetCount()); }
    std::vector<int> m_counts;

private:
    CQuarnWevoUserDialogFlow* m_pFlow;
};
} // namespace

// An append wakes the reactor once, when the count already shows the
// package; a quiet append leaves the wake-up to the caller's Wake; a refused
// append wakes nobody.
TEST(CQuarnWevoUserDialogFlowTest, WakeUpsSeeTheAppendedPackage)
{
    // counts lists the GetCount seen at each wake-up, and an empty list means no wake-up happened.
    struct TCase
    {
        const char* name;
        bool quiet;
        bool thenWake;
        bool full;
        std::vector<int> counts;
    };
    const TCase cases[] = {
        {"append", false, false, false, {2}},
        {"quiet append", true, false, false, {}},
        {"quiet append, then wake", true, true, false, {2}},
        {"append to a full flow", false, false, true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CQuarnWevoUserDialogFlow flow;
        char byte = 'q';
        // The full case pre-fills kMaxPending so the tested append is refused. The others pre-fill
        // one, so the tested append gets id 1 and a wake-up sees a count of 2.
        int first = c.full ? CQuarnWevoUserDialogFlow::kMaxPending : 1;
        for (int i = 0; i < first; ++i)
            ASSERT_EQ(flow.Append(&byte, 1), i);
        // The waker is set after the pre-fill, so those appends record nothing.
        CCountAtWakeUp waker(&flow);
        flow.SetReactor(&waker);
        int id = c.quiet ? flow.AppendQuiet(&byte, 1) : flow.Append(&byte, 1);
        EXPECT_EQ(id, c.full ? -1 : first);
        EXPECT_EQ(flow.GetCount(), c.full ? first : first + 1);
        if (c.thenWake)
            flow.Wake();
        EXPECT_EQ(waker.m_counts, c.counts);
    }
}
