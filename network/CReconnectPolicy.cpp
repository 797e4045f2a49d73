/*
 * Sessions live in a map keyed by the caller's key, each with its up time and whether it is
 * established. Update marks those that have lasted the interval and starts the pauses over;
 * OnSessionLost and NextPause call it first, so a session that became established is counted
 * before a loss is judged or a pause chosen.
 */
#include "network/CReconnectPolicy.h"

#include <algorithm>

CReconnectPolicy::CReconnectPolicy(int intervalMs, int firstMs)
    : m_nIntervalMs(std::max(intervalMs, 0)), m_nFirstMs(std::max(firstMs, 0)), m_nNextMs(m_nFirstMs)
{
}

void CReconnectPolicy::SetInterval(int ms)
{
    m_nIntervalMs = std::max(ms, 0);
}

void CReconnectPolicy::OnSessionUp(uintptr_t key, uint32_t nowMs)
{
    // insert leaves an existing entry alone, so the first up time stays.
    m_sessions.insert(std::make_pair(key, TSession{nowMs, false}));
}

void CReconnectPolicy::Update(uint32_t nowMs)
{
    for (auto& item : m_sessions) {
        TSession& session = item.second;
        // Unsigned difference: right across the clock's wrap.
        if (!session.established && nowMs - session.upAt >= static_cast<uint32_t>(m_nIntervalMs)) {
            session.established = true;
            Reset();
        }
    }
}

bool CReconnectPolicy::OnSessionLost(uintptr_t key, uint32_t nowMs)
{
    Update(nowMs);
    auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return false;
    bool established = it->second.established;
    m_sessions.erase(it);
    return established;
}

void CReconnectPolicy::Forget(uintptr_t key)
{
    m_sessions.erase(key);
}

int CReconnectPolicy::NextPause(uint32_t nowMs)
{
    Update(nowMs);
    // With first 1000 and interval 5000, successive pauses are 1000, 2000, 4000, 5000, 5000; a
    // first pause of 0 still grows, since the next becomes at least 1.
    int pause = std::min(m_nNextMs, m_nIntervalMs);
    // Doubling stops at the longest pause, so it never overflows.
    if (m_nNextMs >= m_nIntervalMs / 2)
        m_nNextMs = std::max(m_nNextMs, m_nIntervalMs);
    else
        m_nNextMs = std::max(m_nNextMs * 2, 1);
    return pause;
}
