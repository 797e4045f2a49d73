#ifndef KQ_SSLNETWORK_CSSLCONNECTION_H
#define KQ_SSLNETWORK_CSSLCONNECTION_H

#include "sslnetwork/ITlsConnection.h"

typedef struct ssl_st SSL;

// OpenSSL's TLS connection (owned) after its handshake (CSslClient): the
// Linux backend of a TLS channel. Freed with a closure notice unless
// Abandon came first (the socket is closed by then).
// Thread: one thread at a time (the channel's lock serialises).
class CSslConnection : public ITlsConnection
{
public:
    explicit CSslConnection(SSL* connection);
    ~CSslConnection() override;

    CSslConnection(const CSslConnection&) = delete;
    CSslConnection& operator=(const CSslConnection&) = delete;

    int Read(char* buffer, int length) override;
    int Write(const char* data, int length) override;
    bool HasBufferedInput() const override;
    // OpenSSL says no more than that the connection is over.
    const std::string& EndCause() const override { return m_cause; }
    void Abandon() override;

private:
    // A read's or write's result as the channel reports it: the byte count,
    // 0 to try again later, -1 on failure.
    int Outcome(int n);

    SSL* m_pConnection;
    std::string m_cause; // always empty
};

#endif
