#ifndef KQ_USERAPI_SE_CQUARNWEVOUSERSUBSCRIBER_H
#define KQ_USERAPI_SE_CQUARNWEVOUSERSUBSCRIBER_H

#include "platform/CMutex.h"
#include "wevoprotocol/CWEVOSubscriber.h"

#include <cstdint>
#include <deque>

class CFlow;
class CMonotonicClock;
class CQuarnWevoUserApiImplBase;

// Follows one topic for the user API object: checks each package against
// the local count, hands it to the object's dispatcher, then counts it in
// the topic's local flow. The query topic's subscriber also carries the
// query throttle: a limited number of queries outstanding until the last
// package of an answer or the window passes, and a limited number per
// second. Its seconds come from a monotonic clock, never the wall clock.
// Thread: packages on the reactor thread; the throttle and the settings on any thread, under m_mutex.
class CQuarnWevoUserSubscriber : public CWEVOSubscriber
{
public:
    // Resume types of a topic, as the login asks the front to resume.
    enum
    {
        RESUME_RESTART = 0,
        RESUME_RESUME = 1,
        RESUME_QUICK = 2
    };

    // clock: null for the process-wide monotonic clock.
    CQuarnWevoUserSubscriber(CFlow* flow, uint16_t topic, CQuarnWevoUserApiImplBase* owner,
                             CMonotonicClock* clock = nullptr);
    ~CQuarnWevoUserSubscriber() override;

    void SetCommPhaseNo(uint16_t commPhaseNo) override;
    uint16_t GetSequenceSeries() override { return m_nTopic; }
    int GetReceivedCount() override;
    int HandleMessage(CWEVOPackage* package) override;

    // 0 admitted, -2 a query is outstanding, -3 per-second limit reached.
    int CheckRequestThrottle();
    // No query outstanding, no query counted in the current second.
    void ResetThrottle();

    void SetResumeType(int resumeType);
    int GetResumeType() const;
    void SetQueryLimitPerSecond(uint32_t limit);
    uint32_t GetQueryLimitPerSecond() const;
    CFlow* GetFlow() const { return m_pFlow; }
    // null: the process-wide monotonic clock.
    void SetClock(CMonotonicClock* clock);

private:
    // Seconds of the monotonic clock, carried across the 32-bit wrap of its
    // milliseconds. Called with m_mutex held.
    int64_t NowSeconds();

    CFlow* m_pFlow;
    uint16_t m_nTopic;
    CQuarnWevoUserApiImplBase* m_pOwner;
    CMonotonicClock* m_pClock;
    int m_nResumeType;
    uint32_t m_nOutstandingLimit;
    uint32_t m_nPerSecondLimit;
    uint32_t m_nWindowSeconds;
    std::deque<int64_t> m_outstanding;
    uint32_t m_nCountInSecond;
    int64_t m_nCurrentSecond;
    // Monotonic milliseconds extended to 64 bits.
    uint32_t m_nLastRawMs;
    int64_t m_nWrapBaseMs;
    bool m_bClockSeen;
    mutable CMutex m_mutex;
};

#endif
