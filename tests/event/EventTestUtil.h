#ifndef KQ_TESTS_EVENT_EVENTTESTUTIL_H
#define KQ_TESTS_EVENT_EVENTTESTUTIL_H

// Helpers of the event runtime tests: a reactor that counts its turns and
// wake-up requests. Clocks, waits and reactor helpers come from the kit.

#include "event/CEventHandler.h"
#include "event/CSelectReactor.h"
#include "platform/CMonotonicClock.h"
#include "support/DeathText.h"
#include "support/ReactorThread.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include <atomic>
#include <cstdint>

namespace eventtest {

// A select reactor that counts its turns and its wake-up requests.
class CountingReactor : public CSelectReactor
{
public:
    explicit CountingReactor(CMonotonicClock* clock = nullptr) : CSelectReactor(clock) {}
    void HandleOtherTask() override
    {
        m_turns.fetch_add(1);
        CSelectReactor::HandleOtherTask();
    }
    void WakeUp() override
    {
        CSelectReactor::WakeUp();
        m_wakeRequests.fetch_add(1);
    }
    void ExitInstance() override { m_exited.Open(); }
    uint64_t Turns() const { return m_turns.load(); }
    uint64_t WakeRequests() const { return m_wakeRequests.load(); }
    kqtest::Gate& Exited() { return m_exited; }
    size_t IOListSize() const { return m_ioList.size(); }

private:
    std::atomic<uint64_t> m_turns{0};
    std::atomic<uint64_t> m_wakeRequests{0};
    kqtest::Gate m_exited;
};

} // namespace eventtest

#endif
