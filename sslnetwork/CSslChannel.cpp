#include "sslnetwork/CSslChannel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <unistd.h>

CSslChannel::CSslChannel(SSL* connection, int socket) : CTcpChannel(socket), m_pConnection(connection)
{
}

CSslChannel::~CSslChannel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Quiet once the socket is closed: nothing is written to a descriptor
    // that may have been given to another socket meanwhile.
    SSL_shutdown(m_pConnection);
    SSL_free(m_pConnection);
    m_pConnection = nullptr;
}

bool CSslChannel::HasBufferedInput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return IsConnected() && SSL_pending(m_pConnection) > 0;
}

int CSslChannel::ReadImp(int length, char* buffer)
{
    if (length <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    ERR_clear_error();
    return Outcome(SSL_read(m_pConnection, buffer, length));
}

int CSslChannel::WriteImp(int length, const char* data)
{
    if (length <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    ERR_clear_error();
    return Outcome(SSL_write(m_pConnection, data, length));
}

int CSslChannel::Outcome(int n)
{
    if (n > 0)
        return n;
    int error = SSL_get_error(m_pConnection, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return 0;
    if (error == SSL_ERROR_NONE)
        return n;
    // The peer's closure notice, a closed connection, a broken record.
    ERR_clear_error();
    return -1;
}

bool CSslChannel::DisconnectImp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SSL_set_quiet_shutdown(m_pConnection, 1);
    return CTcpChannel::DisconnectImp();
}
