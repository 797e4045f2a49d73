/*
 * Counts and caps the socket waits of one TLS handshake: Start sets the socket and limits, each
 * Wait blocks on the abandon watch for at most the wait time, and GiveUpText explains a false
 * Wait.
 */
#include "sslnetwork/CTlsHandshakeWaits.h"

#include "network/CConnectAbandonWatch.h"
#include "platform/SocketApi.h"

CTlsHandshakeWaits::CTlsHandshakeWaits() : m_socket(-1), m_nWaitMs(0), m_nMaxWaits(0), m_nWaits(0), m_bAbandoned(false)
{
}

void CTlsHandshakeWaits::Start(int socket, int waitMs, int maxWaits)
{
    m_socket = socket;
    m_nWaitMs = waitMs;
    m_nMaxWaits = maxWaits;
    m_nWaits = 0;
    m_bAbandoned = false;
}

bool CTlsHandshakeWaits::Wait(bool forWrite)
{
    TSocketWait wait = {m_socket, forWrite ? kSocketWritable : kSocketReadable, 0};
    bool abandoned = false;
    CConnectAbandonWatch::Wait(&wait, 1, m_nWaitMs, &abandoned);
    if (abandoned) {
        m_bAbandoned = true;
        return false;
    }
    // The count rises before the check and whether the socket became ready or not, so with
    // maxWaits 3 the fourth wait answers false.
    return ++m_nWaits <= m_nMaxWaits;
}

std::string CTlsHandshakeWaits::GiveUpText() const
{
    if (m_bAbandoned)
        return "the connect was abandoned";
    return "no handshake after " + std::to_string(m_nMaxWaits) + " waits of " + std::to_string(m_nWaitMs) + " ms";
}
