#include "datastruct/CEventMonitor.h"
#include "datastruct/CMonitorIndex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class CTestMonitor : public CMonitorIndex
{
public:
    void Report(void*) override {}
};

std::vector<CMonitorIndex*> Entries()
{
    g_MonitorIndexes.mutex.Lock();
    std::vector<CMonitorIndex*> copy = g_MonitorIndexes.entries;
    g_MonitorIndexes.mutex.Unlock();
    return copy;
}

void Add(CMonitorIndex* index)
{
    g_MonitorIndexes.mutex.Lock();
    g_MonitorIndexes.entries.push_back(index);
    g_MonitorIndexes.mutex.Unlock();
}

TEST(MonitorIndexTest, DestructorRemovesTheFirstEqualEntryAndKeepsTheOrder)
{
    const std::vector<CMonitorIndex*> before = Entries();
    {
        CTestMonitor a;
        CTestMonitor c;
        CMonitorIndex* stale = nullptr;
        {
            CTestMonitor b;
            stale = &b;
            Add(&a);
            Add(&b);
            Add(&c);
            Add(&b);
        }
        // Only the first entry of b went; the later entries moved up in order.
        std::vector<CMonitorIndex*> expected = before;
        expected.push_back(&a);
        expected.push_back(&c);
        expected.push_back(stale);
        EXPECT_EQ(expected, Entries());
        g_MonitorIndexes.mutex.Lock();
        g_MonitorIndexes.entries.pop_back();
        g_MonitorIndexes.mutex.Unlock();

        // A monitor that is not in the list leaves it alone.
        {
            CTestMonitor unregistered;
        }
        expected.pop_back();
        EXPECT_EQ(expected, Entries());
    }
    EXPECT_EQ(before, Entries());
}

TEST(MonitorIndexTest, EventMonitorIsNotRegistered)
{
    std::vector<CMonitorIndex*> entries = Entries();
    for (CMonitorIndex* entry : entries)
        EXPECT_NE(static_cast<CMonitorIndex*>(&g_EventMonitor), entry);
}

} // namespace
