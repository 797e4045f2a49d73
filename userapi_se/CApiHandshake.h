#ifndef KQ_USERAPI_SE_CAPIHANDSHAKE_H
#define KQ_USERAPI_SE_CAPIHANDSHAKE_H

#include <atomic>
#include <cstdint>

class CAPISessionFactory;
class CPasswordProtection;
class CQuarnWevoUserSpi;
class CUserRequestPath;
class CWEVOPackage;
struct CZEBReqVerifyApiKeyField;

// The API handshake of every new session and the verification of the key
// it hands over: the handshake asked for, its session secret taken and
// sent back, and the session marked verified (requests may then be sent
// from the caller's thread and passwords protected) when the front agrees,
// which the application hears as a connected front.
// Thread: the API reactor's thread, as the session changes it follows (a lost session's Reset included).
class CApiHandshake
{
public:
    CApiHandshake(CUserRequestPath* requests, CPasswordProtection* protection, CAPISessionFactory* sessions,
                  const std::atomic<CQuarnWevoUserSpi*>* spi);
    CApiHandshake(const CApiHandshake&) = delete;
    CApiHandshake& operator=(const CApiHandshake&) = delete;

    // Asks the current session's front for the handshake.
    void Request();
    void HandleRspApiHandshake(CWEVOPackage* pPackage);
    void HandleRspVerifyApiKey(CWEVOPackage* pPackage);
    // No verification outstanding (a lost session).
    void Reset();
    // Whether the application was told that this session's front is
    // connected; the session is forgotten (it is lost). Only such a session
    // is reported lost: the application hears connections and their losses
    // in turn.
    bool TakeReported(uint32_t sessionId);

private:
    void RequestVerify(CZEBReqVerifyApiKeyField* pField);
    void ReportError(const char* message, int requestId);

    CUserRequestPath* m_pRequests;
    CPasswordProtection* m_pProtection;
    CAPISessionFactory* m_pSessions;
    const std::atomic<CQuarnWevoUserSpi*>* m_pSpi;
    char m_szCryptoKeyVersion[31];
    // The session whose verification was sent (0: none).
    uint32_t m_nVerifyingSessionID;
    // The session reported connected (0: none); reactor thread only.
    uint32_t m_nReportedSessionID;
};

#endif
