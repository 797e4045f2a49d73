#ifndef KQ_TESTS_SUPPORT_EVENTRECORDER_H
#define KQ_TESTS_SUPPORT_EVENTRECORDER_H

// Test kit: EventRecorder<T>, what happened in the order it happened.
// Records of any type are added from any thread (a reactor's, a callback
// thread); the test's thread reads snapshots, counts and waits until a
// predicate over the records holds. Recording doubles keep their records in
// one and add only what names their records (a kind, a callback name).

#include "support/Wait.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace kqtest {

template <class T>
class EventRecorder
{
public:
    using Records = std::vector<T>;
    using Match = std::function<bool(const T&)>;

    void Add(const T& record)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(record);
        m_changed.notify_all();
    }
    Records Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
        ++m_clears;
        m_changed.notify_all();
    }
    int CountIf(const Match& match) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(match);
    }
    Records Where(const Match& match) const
    {
        Records out;
        for (const T& record : Snapshot())
            if (match(record))
                out.push_back(record);
        return out;
    }
    // Waits until pred holds over the records (checked at every record
    // added); false only when the generous cap passes.
    bool WaitFor(const std::function<bool(const Records&)>& pred, int capMs = kWaitCapMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(capMs), [&] { return pred(m_records); });
    }
    // Waits until at least n records match. Records are only added (or all
    // cleared), so each wake-up looks at the new ones only: a wait over a
    // long run of records never holds the lock that the recording thread
    // needs for a whole pass at each record added.
    bool WaitForCount(const Match& match, int n, int capMs = kWaitCapMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        size_t seen = 0;
        int count = 0;
        size_t clears = m_clears;
        return m_changed.wait_for(lock, std::chrono::milliseconds(capMs), [&] {
            if (clears != m_clears) {
                clears = m_clears;
                seen = 0;
                count = 0;
            }
            for (; seen < m_records.size(); ++seen)
                count += match(m_records[seen]) ? 1 : 0;
            return count >= n;
        });
    }

private:
    int CountLocked(const Match& match) const
    {
        int n = 0;
        for (const T& record : m_records)
            n += match(record) ? 1 : 0;
        return n;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Records m_records;
    size_t m_clears = 0;
};

} // namespace kqtest

#endif
