/*
 * Passes a TCP channel's reads and writes through an owned SChannel session, each under the
 * channel's mutex; the destructor takes the mutex too, so the session is freed only when no read
 * or write is inside it.
 */
#include "sslnetwork/win/CSchannelChannel.h"

#include "network/AddressDiagnostic.h"
#include "sslnetwork/win/CSchannelSession.h"

CSchannelChannel::CSchannelChannel(CSchannelSession* session, int socket)
    : CTcpChannel(socket), m_pSession(session), m_bEndTold(false)
{
}

CSchannelChannel::~CSchannelChannel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSession.reset();
}

bool CSchannelChannel::HasBufferedInput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return IsConnected() && m_pSession->HasBufferedInput();
}

int CSchannelChannel::ReadImp(int length, char* buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int n = m_pSession->Read(buffer, length);
    // A connection that broke (rather than closed) says why, once.
    if (n < 0 && !m_bEndTold && !m_pSession->EndCause().empty()) {
        m_bEndTold = true;
        PrintAddressDiagnostic("TLS connection broken with", GetRemoteName(), m_pSession->EndCause());
    }
    return n;
}

int CSchannelChannel::WriteImp(int length, const char* data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession->Write(data, length);
}
