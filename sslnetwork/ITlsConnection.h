#ifndef KQ_SSLNETWORK_ITLSCONNECTION_H
#define KQ_SSLNETWORK_ITLSCONNECTION_H

#include <string>

// One TLS client connection over a connected socket, its handshake done:
// the backend's half of a TLS channel (CSslConnection over OpenSSL on Linux,
// CSchannelSession over SChannel on Windows). The socket is not owned.
// Destroying the connection frees it without touching a socket that
// Abandon gave up.
// Thread: one thread at a time (the channel's lock serialises).
class ITlsConnection
{
public:
    virtual ~ITlsConnection() {}

    // Up to length (> 0) decrypted bytes: the count, 0 when none are there
    // yet, -1 when the connection is over (closed, closure notice, broken
    // record).
    virtual int Read(char* buffer, int length) = 0;
    // Encrypts and sends up to length (> 0) bytes: the count taken, 0 when
    // the socket cannot take more now (call again with the same bytes
    // first), -1 on failure or once the connection is over.
    virtual int Write(const char* data, int length) = 0;
    // Decrypted bytes wait to be read.
    virtual bool HasBufferedInput() const = 0;
    // Why the connection ended, when a read found it broken rather than
    // closed and the backend can tell; empty otherwise.
    virtual const std::string& EndCause() const = 0;
    // The socket is about to be closed: no closure notice is ever written.
    virtual void Abandon() = 0;
};

#endif
