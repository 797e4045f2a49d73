/*
 * Follows one topic for the user API object. Each package next in sequence goes to the owner's
 * DispatchResponse and is then appended, header included, to the topic's flow, whose count sets
 * the next sequence number expected. On the query topic, CheckRequestThrottle admits queries by
 * keeping the send seconds of outstanding queries and a per-second count, and a last-chain package
 * on topic 4 ends the oldest one. Settings and throttle state share m_mutex.
 */
#include "userapi_se/CQuarnWevoUserSubscriber.h"

#include "datastruct/CFlow.h"
#include "platform/CMutexGuard.h"
#include "platform/CMonotonicClock.h"
#include "userapi_se/CQuarnWevoUserApiImplBase.h"
#include "wevoprotocol/CWEVOPackage.h"

// Defaults: one query outstanding, one per second, a 30-second window, resume type RESUME_RESUME.
CQuarnWevoUserSubscriber::CQuarnWevoUserSubscriber(CFlow* flow, uint16_t topic, CQuarnWevoUserApiImplBase* owner,
                                                   CMonotonicClock* clock)
    : m_pFlow(flow), m_nTopic(topic), m_pOwner(owner), m_pClock(clock != nullptr ? clock : CMonotonicClock::Default()),
      m_nResumeType(RESUME_RESUME), m_nOutstandingLimit(1), m_nPerSecondLimit(1), m_nWindowSeconds(30),
      m_nCountInSecond(0), m_nCurrentSecond(0), m_nLastRawMs(0), m_nWrapBaseMs(0), m_bClockSeen(false)
{
}

CQuarnWevoUserSubscriber::~CQuarnWevoUserSubscriber()
{
}

void CQuarnWevoUserSubscriber::SetCommPhaseNo(uint16_t commPhaseNo)
{
    CMutexGuard guard(&m_mutex);
    if (m_pFlow != nullptr)
        m_pFlow->SetCommPhaseNo(commPhaseNo);
}

int CQuarnWevoUserSubscriber::GetReceivedCount()
{
    return m_pFlow != nullptr ? m_pFlow->GetCount() : 0;
}

void CQuarnWevoUserSubscriber::SetClock(CMonotonicClock* clock)
{
    CMutexGuard guard(&m_mutex);
    m_pClock = clock != nullptr ? clock : CMonotonicClock::Default();
    // The new clock's first reading must not be compared with the old clock's last one, or a
    // smaller value would count as a wrap.
    m_bClockSeen = false;
    m_nWrapBaseMs = 0;
}

void CQuarnWevoUserSubscriber::SetResumeType(int resumeType)
{
    CMutexGuard guard(&m_mutex);
    m_nResumeType = resumeType;
}

int CQuarnWevoUserSubscriber::GetResumeType() const
{
    CMutexGuard guard(&m_mutex);
    return m_nResumeType;
}

void CQuarnWevoUserSubscriber::SetQueryLimitPerSecond(uint32_t limit)
{
    CMutexGuard guard(&m_mutex);
    m_nPerSecondLimit = limit;
}

uint32_t CQuarnWevoUserSubscriber::GetQueryLimitPerSecond() const
{
    CMutexGuard guard(&m_mutex);
    return m_nPerSecondLimit;
}

int CQuarnWevoUserSubscriber::HandleMessage(CWEVOPackage* package)
{
    {
        CMutexGuard guard(&m_mutex);
        // Only the next package in sequence is taken: with 5 counted, sequence 6 passes, while a
        // repeat or a gap is dropped and returns 0.
        if (m_pFlow == nullptr || package->GetSequenceNo() != static_cast<uint32_t>(m_pFlow->GetCount()) + 1)
            return 0;
        if (m_nTopic == 4 && package->GetChain() == WEVO_CHAIN_LAST && !m_outstanding.empty())
            m_outstanding.pop_front();
    }
    if (m_pOwner != nullptr)
        m_pOwner->DispatchResponse(package, m_nTopic);
    // Count it: the whole package (header and fields) goes to the flow,
    // which counts it in memory (the file is written once the packages of
    // the read are delivered). The local flow is counted on the reactor
    // thread only (and read with atomic loads), so the throttle's mutex is
    // not held for it: a query sent from the callback's thread does not
    // wait on the count.
    if (package->Push(WEVO_HEADER_LENGTH) != nullptr) {
        m_pFlow->Append(package->Address(), package->Length());
        package->Pop(WEVO_HEADER_LENGTH);
    } else
        m_pFlow->Append(package->Address(), package->Length());
    return 0;
}

int64_t CQuarnWevoUserSubscriber::NowSeconds()
{
    uint32_t raw = m_pClock->NowMs();
    // Last 4294967000 ms, now 500 ms: a wrap, so the base becomes 4294967296 and the result is
    // 4294967 seconds.
    if (m_bClockSeen && raw < m_nLastRawMs)
        m_nWrapBaseMs += int64_t(1) << 32;
    m_bClockSeen = true;
    m_nLastRawMs = raw;
    return (m_nWrapBaseMs + raw) / 1000;
}

int CQuarnWevoUserSubscriber::CheckRequestThrottle()
{
    CMutexGuard guard(&m_mutex);
    int64_t now = NowSeconds();
    if (m_outstanding.size() >= m_nOutstandingLimit && !m_outstanding.empty()) {
        int64_t age = now - m_outstanding.front();
        // With one allowed and a query at second 100, another at 130 is refused (age 30), while at
        // 131 the old one is dropped. A negative age, as after a clock change, also refuses.
        if (age < 0 || age <= static_cast<int64_t>(m_nWindowSeconds))
            return -2;
        m_outstanding.pop_front();
    }
    if (now == m_nCurrentSecond) {
        if (m_nCountInSecond >= m_nPerSecondLimit)
            return -3;
        ++m_nCountInSecond;
    } else {
        m_nCurrentSecond = now;
        m_nCountInSecond = 1;
    }
    m_outstanding.push_back(now);
    return 0;
}

void CQuarnWevoUserSubscriber::ResetThrottle()
{
    CMutexGuard guard(&m_mutex);
    m_outstanding.clear();
    m_nCountInSecond = 0;
    m_nCurrentSecond = 0;
}
