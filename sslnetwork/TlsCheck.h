#ifndef KQ_SSLNETWORK_TLSCHECK_H
#define KQ_SSLNETWORK_TLSCHECK_H

#include <string>

// What a TLS client checks of the front whichever backend runs the
// handshake (OpenSSL's or SChannel's), and the words of a failure: the
// causes on the "TLS handshake failed with <address>: <cause>" line read the
// same on every system, SChannel's verdicts worded as OpenSSL words them.

// The front's address as bytes (4 for IPv4, 16 for IPv6) into pBytes (16
// bytes at least), or 0 when host is a name: a name is checked against the
// certificate's DNS names (and sent as the server name), an address against
// its IP addresses.
int TlsHostAddress(const std::string& host, unsigned char* pBytes);
// The cause when the certificate cannot be checked against the host (an
// empty host, or one the backend refuses to check).
std::string TlsUncheckableHost(const std::string& host);
// The cause when the certificate is refused, for the reason given.
std::string TlsCertificateRefused(const std::string& reason);

// TLS could not be set up at all (no context, no credentials).
extern const char kTlsNotSetUp[];
// The server closed or reset the connection during the handshake.
extern const char kTlsServerClosed[];
// The handshake ended without a certificate of the server.
extern const char kTlsNoCertificate[];
// Said behind the reason when the front speaks no protocol version the
// client accepts.
extern const char kTlsVersionRequired[];
// The cause when the server chose a version below TLS 1.2.
extern const char kTlsUnsupportedVersion[];

#endif
