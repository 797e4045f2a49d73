#include "sslnetwork/win/CSchannelSession.h"

#include "sslnetwork/TlsCheck.h"
#include "sslnetwork/win/CSchannelCredentials.h"

#include <ws2tcpip.h>
#include <windows.h>
#include <schannel.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// Largest piece read from the socket at once.
const int kReceiveChunk = 16 * 1024;
// The content type of a TLS alert record.
const unsigned char kAlertRecord = 21;
// A handshake that keeps asking again for nothing new is broken.
const int kMaxHandshakeSteps = 64;

const DWORD kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

std::string Hex(unsigned long code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", code);
    return text;
}

// The certificate policy's verdict in the words the Linux client uses for
// the same verdict.
std::string PolicyErrorText(DWORD error)
{
    switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
        return "unable to get local issuer certificate";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return "hostname mismatch";
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return "certificate has expired";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return "unsupported certificate purpose";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
        return "certificate revoked";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return "certificate signature failure";
    default:
        return "certificate policy error " + Hex(error);
    }
}

// What the front's first answer says of the protocol version, when it is
// below TLS 1.2: its server hello names an older version, or it is a
// protocol-version alert. Empty otherwise. SChannel's own error for these
// differs between systems (Wine's is an internal error), so the bytes the
// front sent, still unconsumed when the handshake call fails, tell.
std::string VersionRefusal(const std::vector<char>& received)
{
    const size_t kRecordHeader = 5;
    if (received.size() < kRecordHeader + 2)
        return std::string();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(received.data());
    if (p[0] == 0x15 && p[kRecordHeader + 1] == 70)
        return std::string("tlsv1 alert protocol version") + kTlsVersionRequired;
    // A handshake record, a server hello (type 2, 3 length bytes), then the
    // version the server chose.
    if (received.size() >= kRecordHeader + 6 && p[0] == 0x16 && p[kRecordHeader] == 0x02) {
        const unsigned version = static_cast<unsigned>(p[kRecordHeader + 4]) << 8 | p[kRecordHeader + 5];
        if (version < 0x0303)
            return kTlsUnsupportedVersion;
    }
    return std::string();
}

// Why the handshake call failed.
std::string HandshakeErrorText(SECURITY_STATUS status, const std::vector<char>& received)
{
    const std::string version = VersionRefusal(received);
    if (!version.empty())
        return version;
    if (status == SEC_E_UNSUPPORTED_FUNCTION)
        return kTlsUnsupportedVersion;
    return "TLS protocol error " + Hex(static_cast<unsigned long>(status));
}

// The certificate lists the address among its subject alternative names.
bool NamesAddress(PCCERT_CONTEXT certificate, const unsigned char* pAddress, int length)
{
    const PCERT_INFO pInfo = certificate->pCertInfo;
    for (const char* oid : {szOID_SUBJECT_ALT_NAME2, szOID_SUBJECT_ALT_NAME}) {
        PCERT_EXTENSION extension = CertFindExtension(oid, pInfo->cExtension, pInfo->rgExtension);
        if (extension == nullptr)
            continue;
        CERT_ALT_NAME_INFO* pNames = nullptr;
        DWORD size = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                 extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &pNames, &size))
            continue;
        bool found = false;
        for (DWORD i = 0; i < pNames->cAltEntry && !found; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = pNames->rgAltEntry[i];
            found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                    entry.IPAddress.cbData == static_cast<DWORD>(length) &&
                    std::memcmp(entry.IPAddress.pbData, pAddress, static_cast<size_t>(length)) == 0;
        }
        LocalFree(pNames);
        if (found)
            return true;
    }
    return false;
}

// The chain to a root of the store and, for a name, the name, by the
// library's SSL policy; for an address, the address by our own check.
bool VerifyCertificate(PCCERT_CONTEXT certificate, const std::string& host, std::string& cause)
{
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara;
    std::memset(&chainPara, 0, sizeof(chainPara));
    chainPara.cbSize = sizeof(chainPara);
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificates the front sent along are in the certificate's store.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                 &chain)) {
        cause = TlsCertificateRefused("no chain could be built (" + Hex(GetLastError()) + ")");
        return false;
    }
    // A chain that does not reach a trusted root is refused here as well:
    // not every SChannel's policy says so.
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    if (trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
        CertFreeCertificateChain(chain);
        cause = TlsCertificateRefused("unable to get local issuer certificate");
        return false;
    }
    unsigned char address[16];
    const int addressLength = TlsHostAddress(host, address);
    std::wstring wideHost;
    if (addressLength == 0) {
        const int wide = MultiByteToWideChar(CP_UTF8, 0, host.c_str(), -1, nullptr, 0);
        if (wide > 0) {
            wideHost.resize(static_cast<size_t>(wide));
            MultiByteToWideChar(CP_UTF8, 0, host.c_str(), -1, &wideHost[0], wide);
        }
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra;
    std::memset(&extra, 0, sizeof(extra));
    extra.cbSize = sizeof(extra);
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.pwszServerName = addressLength == 0 && !wideHost.empty() ? &wideHost[0] : nullptr;
    CERT_CHAIN_POLICY_PARA policyPara;
    std::memset(&policyPara, 0, sizeof(policyPara));
    policyPara.cbSize = sizeof(policyPara);
    policyPara.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status;
    std::memset(&status, 0, sizeof(status));
    status.cbSize = sizeof(status);
    const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status);
    CertFreeCertificateChain(chain);
    if (!checked) {
        cause = TlsCertificateRefused("the policy could not be checked (" + Hex(GetLastError()) + ")");
        return false;
    }
    if (status.dwError != 0) {
        cause = TlsCertificateRefused(PolicyErrorText(status.dwError));
        return false;
    }
    if (addressLength == 0 && wideHost.empty()) {
        cause = TlsUncheckableHost(host);
        return false;
    }
    if (addressLength != 0 && !NamesAddress(certificate, address, addressLength)) {
        cause = TlsCertificateRefused("IP address mismatch");
        return false;
    }
    return true;
}
} // namespace

CSchannelSession::CSchannelSession()
    : m_socket(INVALID_SOCKET), m_hasCredentials(false), m_hasContext(false), m_closed(false), m_protocol(0),
      m_nPendingTaken(0)
{
    std::memset(&m_credentials, 0, sizeof(m_credentials));
    std::memset(&m_context, 0, sizeof(m_context));
    std::memset(&m_sizes, 0, sizeof(m_sizes));
}

CSchannelSession::~CSchannelSession()
{
    // No closure notice: the socket is closed by its owner, at once.
    if (m_hasContext)
        DeleteSecurityContext(&m_context);
    if (m_hasCredentials)
        FreeCredentialsHandle(&m_credentials);
}

bool CSchannelSession::SendAll(const char* data, size_t length, std::string& cause)
{
    while (length > 0) {
        const int n = send(m_socket, data, static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF)), 0);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        const int error = WSAGetLastError();
        if (n < 0 && error == WSAEWOULDBLOCK) {
            if (!m_waits.Wait(true)) {
                cause = m_waits.GiveUpText();
                return false;
            }
            continue;
        }
        cause = error == WSAECONNRESET || error == WSAECONNABORTED ? std::string(kTlsServerClosed)
                                                                   : "socket error " + std::to_string(error);
        return false;
    }
    return true;
}

bool CSchannelSession::ReceiveSome(std::string& cause)
{
    char chunk[kReceiveChunk];
    for (;;) {
        const int n = recv(m_socket, chunk, sizeof(chunk), 0);
        if (n > 0) {
            m_encrypted.insert(m_encrypted.end(), chunk, chunk + n);
            return true;
        }
        const int error = WSAGetLastError();
        if (n < 0 && error == WSAEWOULDBLOCK) {
            if (!m_waits.Wait(false)) {
                cause = m_waits.GiveUpText();
                return false;
            }
            continue;
        }
        cause = n == 0 || error == WSAECONNRESET || error == WSAECONNABORTED ? std::string(kTlsServerClosed)
                                                                             : "socket error " + std::to_string(error);
        return false;
    }
}

bool CSchannelSession::Handshake(SOCKET socket, const std::string& host, int waitMs, int maxWaits, std::string& cause)
{
    m_socket = socket;
    m_host = host;
    m_waits.Start(static_cast<int>(socket), waitMs, maxWaits);
    if (host.empty()) {
        cause = TlsUncheckableHost(host);
        return false;
    }
    // TLS 1.2, and 1.3 where the system has it (CSchannelCredentials).
    if (CSchannelCredentials::Acquire(&m_credentials) != SEC_E_OK) {
        cause = kTlsNotSetUp;
        return false;
    }
    m_hasCredentials = true;

    unsigned char address[16];
    // An IP literal is no server name: the field stays empty for it.
    char* target = TlsHostAddress(host, address) == 0 ? const_cast<char*>(host.c_str()) : nullptr;
    m_encrypted.clear();
    bool needInput = false;
    for (int step = 0; step < kMaxHandshakeSteps; ++step) {
        if (needInput && !ReceiveSome(cause))
            return false;
        bool sendFailed = false;
        const SECURITY_STATUS status = Step(target, cause, &sendFailed);
        if (sendFailed)
            return false;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The front asks for a client certificate: there is none, ask again.
            needInput = false;
            continue;
        }
        if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) {
            cause = HandshakeErrorText(status, m_encrypted);
            return false;
        }
        if (status == SEC_E_OK) {
            if (!CheckPeer(host, cause))
                return false;
            // Data that came with the last handshake message waits to be read.
            if (!DecryptAvailable()) {
                cause = kTlsServerClosed;
                return false;
            }
            return true;
        }
        needInput = m_encrypted.empty();
    }
    cause = "TLS protocol error: the handshake does not end";
    return false;
}

bool CSchannelSession::CheckPeer(const std::string& host, std::string& cause)
{
    SecPkgContext_ConnectionInfo info;
    std::memset(&info, 0, sizeof(info));
    if (QueryContextAttributesA(&m_context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
        cause = "TLS protocol error: the agreed protocol can not be read";
        return false;
    }
    m_protocol = info.dwProtocol;
    if ((info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
        cause = kTlsUnsupportedVersion;
        return false;
    }
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        certificate == nullptr) {
        cause = kTlsNoCertificate;
        return false;
    }
    const bool verified = VerifyCertificate(certificate, host, cause);
    CertFreeCertificateContext(certificate);
    if (!verified)
        return false;
    if (QueryContextAttributesA(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK ||
        m_sizes.cbMaximumMessage == 0) {
        cause = "TLS protocol error: the record sizes can not be read";
        return false;
    }
    return true;
}

bool CSchannelSession::DecryptAvailable()
{
    while (!m_encrypted.empty()) {
        SecBuffer buffers[4];
        buffers[0].BufferType = SECBUFFER_DATA;
        buffers[0].cbBuffer = static_cast<unsigned long>(m_encrypted.size());
        buffers[0].pvBuffer = m_encrypted.data();
        for (int i = 1; i < 4; ++i) {
            buffers[i].BufferType = SECBUFFER_EMPTY;
            buffers[i].cbBuffer = 0;
            buffers[i].pvBuffer = nullptr;
        }
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        // The record's type is in its clear header (TLS 1.2): an alert.
        const bool alert = static_cast<unsigned char>(m_encrypted[0]) == kAlertRecord;
        const SECURITY_STATUS status = DecryptMessage(&m_context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return true;
        if (status == SEC_I_CONTEXT_EXPIRED)
            return false; // the closure notice
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            m_cause = "TLS record refused " + Hex(static_cast<unsigned long>(status));
            return false;
        }
        std::vector<char> extra;
        size_t data = 0;
        for (int i = 1; i < 4; ++i) {
            const char* p = static_cast<const char*>(buffers[i].pvBuffer);
            if (buffers[i].BufferType == SECBUFFER_DATA && p != nullptr) {
                m_plain.insert(m_plain.end(), p, p + buffers[i].cbBuffer);
                data += buffers[i].cbBuffer;
            } else if (buffers[i].BufferType == SECBUFFER_EXTRA && p != nullptr) {
                extra.assign(p, p + buffers[i].cbBuffer);
            }
        }
        m_encrypted.swap(extra);
        // Not every SChannel says SEC_I_CONTEXT_EXPIRED for the closure
        // notice (Wine's decrypts it to nothing): an alert that carried no
        // data ends the connection too.
        if (status == SEC_E_OK && alert && data == 0)
            return false;
        if (status == SEC_I_RENEGOTIATE && !Renegotiate())
            return false;
    }
    return true;
}

SECURITY_STATUS CSchannelSession::Step(char* target, std::string& cause, bool* pSendFailed)
{
    *pSendFailed = false;
    SecBuffer inBuffers[2];
    inBuffers[0].BufferType = SECBUFFER_TOKEN;
    inBuffers[0].cbBuffer = static_cast<unsigned long>(m_encrypted.size());
    inBuffers[0].pvBuffer = m_encrypted.empty() ? nullptr : m_encrypted.data();
    inBuffers[1].BufferType = SECBUFFER_EMPTY;
    inBuffers[1].cbBuffer = 0;
    inBuffers[1].pvBuffer = nullptr;
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outBuffer = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuffer};
    unsigned long attributes = 0;
    // The first call makes the context from nothing; later ones carry input.
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &m_credentials, m_hasContext ? &m_context : nullptr, target, kRequest, 0, 0, m_hasContext ? &inDesc : nullptr,
        0, m_hasContext ? nullptr : &m_context, &outDesc, &attributes, nullptr);
    const bool accepted = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
    if (accepted)
        m_hasContext = true;
    if (outBuffer.pvBuffer != nullptr) {
        if (accepted && outBuffer.cbBuffer > 0)
            *pSendFailed = !SendAll(static_cast<const char*>(outBuffer.pvBuffer), outBuffer.cbBuffer, cause);
        FreeContextBuffer(outBuffer.pvBuffer);
    }
    if (accepted) {
        // Bytes past the message taken: the next message, or data.
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer <= m_encrypted.size())
            m_encrypted.erase(m_encrypted.begin(), m_encrypted.end() - inBuffers[1].cbBuffer);
        else
            m_encrypted.clear();
    }
    return status;
}

bool CSchannelSession::Renegotiate()
{
    // The server asks for a new handshake (TLS 1.2), or sent a handshake
    // message after the handshake (a TLS 1.3 session ticket or key update).
    // The handshake call takes the input from here on, over as many round
    // trips as it needs, each wait capped as the first handshake's; what
    // comes after its last message stays for the decryption.
    m_waits.Restart();
    // A record partly sent goes out whole before the handshake's first
    // message: nothing may come between its bytes.
    if (!m_pending.empty() && !SendAll(m_pending.data(), m_pending.size(), m_cause)) {
        m_cause = "renegotiation failed: " + m_cause;
        return false;
    }
    m_pending.clear();
    unsigned char address[16];
    char* target = TlsHostAddress(m_host, address) == 0 ? const_cast<char*>(m_host.c_str()) : nullptr;
    bool needInput = false;
    for (int step = 0; step < kMaxHandshakeSteps; ++step) {
        std::string cause;
        if (needInput && !ReceiveSome(cause)) {
            m_cause = "renegotiation failed: " + cause;
            return false;
        }
        const bool given = !m_encrypted.empty();
        bool sendFailed = false;
        const SECURITY_STATUS status = Step(target, cause, &sendFailed);
        if (sendFailed) {
            m_cause = "renegotiation failed: " + cause;
            return false;
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            // Under TLS 1.2, given nothing, the call must start the new
            // handshake itself (its client hello). An SChannel that waits
            // for the server instead (Wine's) can not renegotiate: the
            // server waits too. (Under TLS 1.3 the server speaks on.)
            if (!given && (m_protocol & SP_PROT_TLS1_3) == 0) {
                m_cause = "the server asked for a renegotiation, which this system's TLS can not start "
                          "(handshake call: " + Hex(static_cast<unsigned long>(status)) + ")";
                return false;
            }
            needInput = true;
            continue;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The front asks for a client certificate: there is none, ask again.
            needInput = false;
            continue;
        }
        if (status == SEC_E_OK) {
            // The server may have changed its certificate: checked again.
            if (!CheckPeer(m_host, cause)) {
                m_cause = "renegotiation failed: " + cause;
                return false;
            }
            return true;
        }
        if (status != SEC_I_CONTINUE_NEEDED) {
            m_cause = "renegotiation failed: " + HandshakeErrorText(status, m_encrypted);
            return false;
        }
        needInput = m_encrypted.empty();
    }
    m_cause = "renegotiation failed: the handshake does not end";
    return false;
}

int CSchannelSession::Read(char* buffer, int length)
{
    if (length <= 0)
        return 0;
    if (m_plain.empty()) {
        if (m_closed)
            return -1;
        char chunk[kReceiveChunk];
        const int n = recv(m_socket, chunk, sizeof(chunk), 0);
        if (n > 0)
            m_encrypted.insert(m_encrypted.end(), chunk, chunk + n);
        else if (n == 0)
            m_closed = true;
        else if (WSAGetLastError() != WSAEWOULDBLOCK)
            return -1;
        if (!DecryptAvailable()) {
            m_closed = true;
            m_encrypted.clear();
        }
        if (m_plain.empty())
            return m_closed ? -1 : 0;
    }
    const size_t count = std::min(m_plain.size(), static_cast<size_t>(length));
    std::memcpy(buffer, m_plain.data(), count);
    m_plain.erase(m_plain.begin(), m_plain.begin() + static_cast<long>(count));
    return static_cast<int>(count);
}

bool CSchannelSession::FlushPending(bool* pEmpty)
{
    while (!m_pending.empty()) {
        const int n = send(m_socket, m_pending.data(), static_cast<int>(m_pending.size()), 0);
        if (n > 0) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + n);
            continue;
        }
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            *pEmpty = false;
            return true;
        }
        return false;
    }
    *pEmpty = true;
    return true;
}

int CSchannelSession::Write(const char* data, int length)
{
    if (length <= 0)
        return 0;
    // Nothing goes out after the server's closure notice or end.
    if (m_closed)
        return -1;
    bool empty = true;
    // A record made earlier and not all sent: the caller offers the same
    // bytes again (they stay first in its cache), which count as taken once
    // the record is out (a renegotiation may have sent the rest already).
    if (!m_pending.empty() || m_nPendingTaken > 0) {
        if (!FlushPending(&empty))
            return -1;
        if (!empty)
            return 0;
        const int taken = m_nPendingTaken;
        m_nPendingTaken = 0;
        return taken;
    }
    const size_t take = std::min(static_cast<size_t>(length), static_cast<size_t>(m_sizes.cbMaximumMessage));
    std::vector<char> record(m_sizes.cbHeader + take + m_sizes.cbTrailer);
    std::memcpy(record.data() + m_sizes.cbHeader, data, take);
    SecBuffer buffers[4];
    buffers[0] = {m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<unsigned long>(take), SECBUFFER_DATA, record.data() + m_sizes.cbHeader};
    buffers[2] = {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + m_sizes.cbHeader + take};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&m_context, 0, &desc, 0) != SEC_E_OK)
        return -1;
    // The pieces stay where they were given; the trailer may have shrunk.
    m_pending.assign(record.begin(), record.begin() + buffers[0].cbBuffer + buffers[1].cbBuffer);
    m_pending.insert(m_pending.end(), record.begin() + m_sizes.cbHeader + static_cast<long>(take),
                     record.begin() + m_sizes.cbHeader + static_cast<long>(take) + buffers[2].cbBuffer);
    if (!FlushPending(&empty))
        return -1;
    if (!empty) {
        m_nPendingTaken = static_cast<int>(take);
        return 0;
    }
    return static_cast<int>(take);
}
