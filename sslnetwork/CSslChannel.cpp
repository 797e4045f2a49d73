/*
 * Passes a TCP channel's reads and writes through its TLS connection under the channel's lock. It
 * prints a broken connection's cause once, and abandons the connection before the socket is
 * closed.
 */
#include "sslnetwork/CSslChannel.h"

#include "network/AddressDiagnostic.h"
#include "sslnetwork/ITlsConnection.h"

CSslChannel::CSslChannel(ITlsConnection* connection, int socket)
    : CTcpChannel(socket), m_pConnection(connection), m_bEndTold(false)
{
}

CSslChannel::~CSslChannel()
{
    // The connection is destroyed under the same lock that serialises its reads and writes.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pConnection.reset();
}

bool CSslChannel::HasBufferedInput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once the channel is disconnected, bytes left inside the connection no longer count as input.
    return IsConnected() && m_pConnection->HasBufferedInput();
}

int CSslChannel::ReadImp(int length, char* buffer)
{
    if (length <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int n = m_pConnection->Read(buffer, length);
    // A connection that broke (rather than closed) says why, once.
    if (n < 0 && !m_bEndTold && !m_pConnection->EndCause().empty()) {
        m_bEndTold = true;
        PrintAddressDiagnostic("TLS connection broken with", GetRemoteName(), m_pConnection->EndCause());
    }
    return n;
}

int CSslChannel::WriteImp(int length, const char* data)
{
    if (length <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pConnection->Write(data, length);
}

bool CSslChannel::DisconnectImp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Abandon comes first: the connection must not later write its closure notice to a descriptor
    // the base is about to close.
    m_pConnection->Abandon();
    return CTcpChannel::DisconnectImp();
}
