#include "sslnetwork/CSslConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

CSslConnection::CSslConnection(SSL* connection) : m_pConnection(connection)
{
}

CSslConnection::~CSslConnection()
{
    // Quiet once the socket is closed (Abandon): nothing is written to a
    // descriptor that may have been given to another socket meanwhile.
    SSL_shutdown(m_pConnection);
    SSL_free(m_pConnection);
}

bool CSslConnection::HasBufferedInput() const
{
    return SSL_pending(m_pConnection) > 0;
}

int CSslConnection::Read(char* buffer, int length)
{
    ERR_clear_error();
    return Outcome(SSL_read(m_pConnection, buffer, length));
}

int CSslConnection::Write(const char* data, int length)
{
    ERR_clear_error();
    return Outcome(SSL_write(m_pConnection, data, length));
}

int CSslConnection::Outcome(int n)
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

void CSslConnection::Abandon()
{
    SSL_set_quiet_shutdown(m_pConnection, 1);
}
