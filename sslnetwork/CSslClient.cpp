#include "sslnetwork/CSslClient.h"

#include "network/AddressDiagnostic.h"
#include "network/CConnectAbandonWatch.h"
#include "network/CServiceName.h"
#include "sslnetwork/CSslChannel.h"
#include "sslnetwork/SslBio.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <unistd.h>

namespace {

bool IsAddressLiteral(const std::string& host)
{
    unsigned char raw[16];
    return inet_pton(AF_INET, host.c_str(), raw) == 1 || inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

// The certificate must name the host (a DNS name) or the address.
bool ExpectHost(SSL* connection, const std::string& host)
{
    if (host.empty())
        return false;
    if (IsAddressLiteral(host))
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
    if (verify != X509_V_OK)
        return std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
    if (result > 0)
        return "the server presented no certificate";
    if (error == SSL_ERROR_SSL) {
        unsigned long last = ERR_peek_last_error();
        const char* reason = ERR_reason_error_string(last);
        std::string cause = reason != nullptr ? reason : "TLS protocol error";
        int code = ERR_GET_REASON(last);
        if (code == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || code == SSL_R_UNSUPPORTED_PROTOCOL ||
            code == SSL_R_NO_PROTOCOLS_AVAILABLE)
            cause += " (TLS 1.2 or later is required)";
        return cause;
    }
    if (error == SSL_ERROR_SYSCALL && systemError != 0)
        return ErrorNumberText(systemError);
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
        return "the server closed the connection";
    return "TLS error " + std::to_string(error);
}

} // namespace

CSslClient::CSslClient(SSL_CTX* context, int waitMs, int maxWaits)
    : m_pContext(context), m_nWaitMs(waitMs), m_nMaxWaits(maxWaits)
{
}

CSslClient::~CSslClient()
{
}

CChannel* CSslClient::AttachSocket(CServiceName* name, int socket)
{
    m_host = name->Host();
    m_location = name->GetLocation();
    m_pErrorText = nullptr;
    return CreateChannel(socket);
}

CChannel* CSslClient::Connect(CServiceName* name)
{
    m_host = name->Host();
    m_location = name->GetLocation();
    return CTcpClient::Connect(name);
}

void CSslClient::Fail(int socket, const std::string& cause)
{
    close(socket);
    PrintAddressDiagnostic("TLS handshake failed with", m_location.empty() ? m_host.c_str() : m_location.c_str(),
                           cause);
}

CChannel* CSslClient::CreateChannel(int socket)
{
    SSL* connection = m_pContext != nullptr ? SSL_new(m_pContext) : nullptr;
    if (connection == nullptr) {
        Fail(socket, m_pContext != nullptr ? "no memory for a TLS connection" : "TLS could not be set up");
        return nullptr;
    }
    BIO* bio = NewNoSignalSocketBio(socket);
    if (bio == nullptr || !ExpectHost(connection, m_host)) {
        if (bio != nullptr)
            BIO_free(bio);
        SSL_free(connection);
        Fail(socket, bio == nullptr ? "no memory for a TLS connection"
                                    : "the certificate can not be checked against the host '" + m_host + "'");
        return nullptr;
    }
    SSL_set_bio(connection, bio, bio);

    ERR_clear_error();
    errno = 0;
    int result = SSL_connect(connection);
    int error = SSL_ERROR_NONE;
    int systemError = errno;
    int waits = 0;
    bool stalled = false;
    bool aborted = false;
    while (result <= 0) {
        error = SSL_get_error(connection, result);
        short events;
        if (error == SSL_ERROR_WANT_WRITE)
            events = kSocketWritable;
        else if (error == SSL_ERROR_WANT_READ)
            events = kSocketReadable;
        else
            break; // refused or malformed handshake, failed verification, closed connection
        // A wait also ends when the connect round is abandoned: the
        // handshake fails at once.
        TSocketWait pfd = {socket, events, 0};
        bool abandoned = false;
        CConnectAbandonWatch::Wait(&pfd, 1, m_nWaitMs, &abandoned);
        if (abandoned) {
            aborted = true;
            break;
        }
        if (++waits > m_nMaxWaits) {
            stalled = true;
            break;
        }
        ERR_clear_error();
        errno = 0;
        result = SSL_connect(connection);
        systemError = errno;
    }

    bool verified = false;
    if (result > 0) {
        X509* certificate = SSL_get1_peer_certificate(connection);
        verified = certificate != nullptr && SSL_get_verify_result(connection) == X509_V_OK;
        if (certificate != nullptr)
            X509_free(certificate);
    }
    if (!verified) {
        std::string cause = aborted ? std::string("the connect was abandoned")
                            : stalled ? "no handshake after " + std::to_string(m_nMaxWaits) + " waits of " +
                                          std::to_string(m_nWaitMs) + " ms"
                                    : HandshakeFailure(connection, result, error, systemError);
        // No closure notice: the socket goes at once.
        SSL_set_quiet_shutdown(connection, 1);
        SSL_free(connection);
        ERR_clear_error();
        Fail(socket, cause);
        return nullptr;
    }
    return new CSslChannel(connection, socket);
}
