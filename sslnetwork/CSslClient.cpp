/*
 * Runs OpenSSL's client handshake on a connected socket: a new SSL from the shared context, a
 * socket BIO, the expected host or address, then SSL_connect retried through CTlsHandshakeWaits
 * until it completes, fails or gives up. A handshake ends in a CSslConnection, which then owns the
 * SSL, only when the peer's certificate is verified. Any other outcome frees everything and
 * returns null with a cause.
 */
#include "sslnetwork/CSslClient.h"

#include "network/AddressDiagnostic.h"
#include "sslnetwork/CSslConnection.h"
#include "sslnetwork/CTlsHandshakeWaits.h"
#include "sslnetwork/SslBio.h"
#include "sslnetwork/TlsCheck.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

namespace {

// The certificate must name the host (a DNS name) or the address.
bool ExpectHost(SSL* connection, const std::string& host)
{
    if (host.empty())
        return false;
    unsigned char address[16];
    // A host that TlsHostAddress reads as an address (non-zero) is checked against the
    // certificate's IP entries and sends no server name; any other host is a DNS name, which is
    // also sent as the server name.
    if (TlsHostAddress(host, address) != 0)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host.c_str()) == 1;
    SSL_set_hostflags(connection, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(connection, host.c_str()) != 1)
        return false;
    SSL_set_tlsext_host_name(connection, host.c_str());
    return true;
}

// Why a handshake that ended without a verified certificate failed.
std::string HandshakeFailure(SSL* connection, int result, int error, int systemError)
{
    long verify = SSL_get_verify_result(connection);
    // The verification result is checked first, so a refused certificate is reported ahead of any
    // handshake error.
    if (verify != X509_V_OK)
        return TlsCertificateRefused(X509_verify_cert_error_string(verify));
    if (result > 0)
        return kTlsNoCertificate;
    if (error == SSL_ERROR_SSL) {
        unsigned long last = ERR_peek_last_error();
        const char* reason = ERR_reason_error_string(last);
        std::string cause = reason != nullptr ? reason : "TLS protocol error";
        int code = ERR_GET_REASON(last);
        // Version refusals get kTlsVersionRequired appended to the library's reason.
        if (code == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || code == SSL_R_UNSUPPORTED_PROTOCOL ||
            code == SSL_R_NO_PROTOCOLS_AVAILABLE)
            cause += kTlsVersionRequired;
        return cause;
    }
    if (error == SSL_ERROR_SYSCALL && systemError != 0)
        return ErrorNumberText(systemError);
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
        return kTlsServerClosed;
    return "TLS error " + std::to_string(error);
}

} // namespace

CSslClient::CSslClient(SSL_CTX* context, int waitMs, int maxWaits) : CTlsClient(waitMs, maxWaits), m_pContext(context)
{
}

ITlsConnection* CSslClient::Handshake(int socket, const std::string& host, std::string& cause)
{
    SSL* connection = m_pContext != nullptr ? SSL_new(m_pContext) : nullptr;
    if (connection == nullptr) {
        cause = m_pContext != nullptr ? "no memory for a TLS connection" : kTlsNotSetUp;
        return nullptr;
    }
    BIO* bio = NewNoSignalSocketBio(socket);
    // Until SSL_set_bio hands it over, the BIO is this function's to free; after that, SSL_free
    // frees it together with the connection.
    if (bio == nullptr || !ExpectHost(connection, host)) {
        if (bio != nullptr)
            BIO_free(bio);
        SSL_free(connection);
        cause = bio == nullptr ? "no memory for a TLS connection" : TlsUncheckableHost(host);
        return nullptr;
    }
    SSL_set_bio(connection, bio, bio);

    CTlsHandshakeWaits waits;
    waits.Start(socket, WaitMs(), MaxWaits());
    // The error queue and errno are cleared before each SSL_connect, so HandshakeFailure reads
    // only the errors of the last call.
    ERR_clear_error();
    errno = 0;
    int result = SSL_connect(connection);
    int error = SSL_ERROR_NONE;
    int systemError = errno;
    bool gaveUp = false;
    while (result <= 0) {
        error = SSL_get_error(connection, result);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
            break; // refused or malformed handshake, failed verification, closed connection
        // WANT_WRITE waits for the socket to become writable and WANT_READ for it to become
        // readable; a false Wait means the waits ran out.
        if (!waits.Wait(error == SSL_ERROR_WANT_WRITE)) {
            gaveUp = true;
            break;
        }
        ERR_clear_error();
        errno = 0;
        result = SSL_connect(connection);
        systemError = errno;
    }

    bool verified = false;
    if (result > 0) {
        // The get1 call takes a reference on the certificate, which is released right after the
        // check.
        X509* certificate = SSL_get1_peer_certificate(connection);
        verified = certificate != nullptr && SSL_get_verify_result(connection) == X509_V_OK;
        if (certificate != nullptr)
            X509_free(certificate);
    }
    if (!verified) {
        cause = gaveUp ? waits.GiveUpText() : HandshakeFailure(connection, result, error, systemError);
        // No closure notice: the socket goes at once.
        SSL_set_quiet_shutdown(connection, 1);
        SSL_free(connection);
        // Leaves no stale errors on the thread's queue for its next OpenSSL call.
        ERR_clear_error();
        return nullptr;
    }
    return new CSslConnection(connection);
}
