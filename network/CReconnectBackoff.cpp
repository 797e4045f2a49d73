#include "network/CReconnectBackoff.h"

#include <algorithm>

CReconnectBackoff::CReconnectBackoff(int firstMs) : m_nFirstMs(std::max(firstMs, 0)), m_nNextMs(m_nFirstMs)
{
}

int CReconnectBackoff::Next(int longestMs)
{
    longestMs = std::max(longestMs, 0);
    int pause = std::min(m_nNextMs, longestMs);
    // Doubling stops at the longest pause, so it never overflows.
    if (m_nNextMs >= longestMs / 2)
        m_nNextMs = std::max(m_nNextMs, longestMs);
    else
        m_nNextMs = std::max(m_nNextMs * 2, 1);
    return pause;
}
