/*
 * Shared failure wording and the host-kind test for both TLS backends, so a handshake failure
 * reads the same on every system.
 */
#include "sslnetwork/TlsCheck.h"

#include "platform/SocketApi.h"

const char kTlsNotSetUp[] = "TLS could not be set up";
const char kTlsServerClosed[] = "the server closed the connection";
const char kTlsNoCertificate[] = "the server presented no certificate";
const char kTlsVersionRequired[] = " (TLS 1.2 or later is required)";
const char kTlsUnsupportedVersion[] = "unsupported protocol (TLS 1.2 or later is required)";

int TlsHostAddress(const std::string& host, unsigned char* pBytes)
{
    // IPv4 is tried first; "::1" fails it and gives 16 bytes, while a name fails both and gives 0.
    if (inet_pton(AF_INET, host.c_str(), pBytes) == 1)
        return 4;
    if (inet_pton(AF_INET6, host.c_str(), pBytes) == 1)
        return 16;
    return 0;
}

std::string TlsUncheckableHost(const std::string& host)
{
    return "the certificate can not be checked against the host '" + host + "'";
}

std::string TlsCertificateRefused(const std::string& reason)
{
    return "certificate refused: " + reason;
}
