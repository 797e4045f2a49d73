#ifndef KQ_SSLNETWORK_WIN_CSCHANNELSESSION_H
#define KQ_SSLNETWORK_WIN_CSCHANNELSESSION_H

#include "sslnetwork/CTlsHandshakeWaits.h"
#include "sslnetwork/ITlsConnection.h"

#include <winsock2.h>

#define SECURITY_WIN32
#include <security.h>

#include <string>
#include <vector>

// One TLS client connection over a connected non-blocking socket through
// Windows' SChannel (Windows only; the Linux client is OpenSSL's). The
// rules are the Linux client's: TLS 1.2 at least, checked again after the
// handshake since not every SChannel honours the limit it is given; the
// front's certificate chained to a root of the Windows store and naming the
// host by the library's own SSL policy, or, for a front given as an IP
// address, carrying that address among its subject alternative names (the
// policy leaves IP entries out, so this check is ours). An IP literal is
// never sent as the server name. A failure's cause is worded as the Linux
// client words it (TlsCheck). The socket is not owned; the session is used
// by one thread at a time (the channel serialises). It never writes a
// closure notice.
// Thread: one thread at a time (the channel's lock serialises reads and writes).
class CSchannelSession : public ITlsConnection
{
public:
    CSchannelSession();
    ~CSchannelSession() override;

    CSchannelSession(const CSchannelSession&) = delete;
    CSchannelSession& operator=(const CSchannelSession&) = delete;

    // Runs the handshake with the front named host (a DNS name or an IP
    // literal), each wait for the socket at most waitMs, at most maxWaits
    // waits. true when the connection may carry data; false with the cause
    // in cause.
    bool Handshake(SOCKET socket, const std::string& host, int waitMs, int maxWaits, std::string& cause);

    // Up to length decrypted bytes: the count, 0 when none are there yet,
    // -1 when the connection is over (closed, closure notice, broken record).
    int Read(char* buffer, int length) override;
    // Encrypts and sends up to length bytes: the count taken, 0 when the
    // socket cannot take more now (nothing taken; call again), -1 on failure
    // or once a read found the connection over.
    int Write(const char* data, int length) override;
    // Why the connection ended, when a read found it broken rather than
    // closed (a record refused, a renegotiation that failed); empty
    // otherwise.
    const std::string& EndCause() const override { return m_cause; }
    // Decrypted bytes wait to be read.
    bool HasBufferedInput() const override { return !m_plain.empty(); }
    // Nothing to do: no closure notice is ever written.
    void Abandon() override {}

    // The negotiated protocol (SP_PROT_* bits), after the handshake.
    DWORD Protocol() const { return m_protocol; }

private:
    // Sends all of the bytes, waiting for the socket as the handshake does.
    bool SendAll(const char* data, size_t length, std::string& cause);
    // Receives at least one byte into m_encrypted, waiting as the handshake
    // does. false with the cause when the socket fails, closes or stalls.
    bool ReceiveSome(std::string& cause);
    // One handshake call on the input gathered so far (none before the
    // first): sends what it answers (*pSendFailed, with the cause, when that
    // fails) and keeps the input past the message it took.
    SECURITY_STATUS Step(char* target, std::string& cause, bool* pSendFailed);
    // Runs the handshake the server asked for after the handshake (or a
    // message of it) to its end, waiting for the socket as the handshake
    // does. false, with the cause in m_cause, when the connection is over.
    bool Renegotiate();
    // Checks the protocol and the certificate after the handshake.
    bool CheckPeer(const std::string& host, std::string& cause);
    // Decrypts the complete records in m_encrypted into m_plain. false when
    // the connection is over.
    bool DecryptAvailable();
    // Sends what an earlier write could not; false on failure.
    bool FlushPending(bool* pEmpty);

    SOCKET m_socket;
    std::string m_host;            // the front, as the handshake checked it
    std::string m_cause;           // why the connection broke
    CredHandle m_credentials;
    CtxtHandle m_context;
    bool m_hasCredentials;
    bool m_hasContext;
    bool m_closed;
    DWORD m_protocol;
    SecPkgContext_StreamSizes m_sizes;
    CTlsHandshakeWaits m_waits;    // of the handshake, and of one the server asks for later
    int m_nPendingTaken;           // the caller's bytes m_pending carries
    std::vector<char> m_encrypted; // received, not yet decrypted
    std::vector<char> m_plain;     // decrypted, not yet read
    std::vector<char> m_pending;   // encrypted, not yet sent
};

#endif
