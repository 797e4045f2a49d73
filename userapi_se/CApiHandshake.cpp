#include "userapi_se/CApiHandshake.h"

#include "channelprotocol/CAPISessionFactory.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/CPasswordProtection.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/CUserRequestPath.h"
#include "userapi_se/CopyText.h"
#include "userapi_se/UserMessageTids.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <cstdio>
#include <cstring>

namespace {

const int kHandshakeErrorId = 4040;

} // namespace

CApiHandshake::CApiHandshake(CUserRequestPath* requests, CPasswordProtection* protection, CAPISessionFactory* sessions,
                             const std::atomic<CQuarnWevoUserSpi*>* spi)
    : m_pRequests(requests), m_pProtection(protection), m_pSessions(sessions), m_pSpi(spi), m_nVerifyingSessionID(0),
      m_nReportedSessionID(0)
{
    memset(m_szCryptoKeyVersion, 0, sizeof(m_szCryptoKeyVersion));
    CopyText(m_szCryptoKeyVersion, "XYX_71753069_B5", sizeof(m_szCryptoKeyVersion) - 1);
}

void CApiHandshake::Reset()
{
    m_nVerifyingSessionID = 0;
}

bool CApiHandshake::TakeReported(uint32_t sessionId)
{
    bool reported = sessionId != 0 && m_nReportedSessionID == sessionId;
    if (reported)
        m_nReportedSessionID = 0;
    return reported;
}

void CApiHandshake::Request()
{
    CZEBReqApiHandshakeField field;
    memset(&field, 0, sizeof(field));
    CopyText(field.CryptoKeyVersion, m_szCryptoKeyVersion, 30);
    m_pRequests->Send(CUserRequestPath::TO_SESSION, TID_ReqApiHandshake, 0, &g_CZEBReqApiHandshakeFieldDescribe,
                      &field);
}

void CApiHandshake::ReportError(const char* message, int requestId)
{
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = kHandshakeErrorId;
    CopyText(info.ErrorMsg, message, sizeof(info.ErrorMsg) - 1);
    if (CQuarnWevoUserSpi* spi = m_pSpi->load(std::memory_order_acquire))
        spi->OnRspError(&info, requestId, true);
}

void CApiHandshake::HandleRspApiHandshake(CWEVOPackage* pPackage)
{
    int requestId = static_cast<int>(pPackage->GetRequestID());
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    if (pPackage->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) <= 0)
        return;
    if (info.ErrorID != 0) {
        printf("Unsupported API\n");
        fflush(stdout);
        if (CQuarnWevoUserSpi* spi = m_pSpi->load(std::memory_order_acquire))
            spi->OnRspError(&info, requestId, true);
        return;
    }
    CZEBRspApiHandshakeField handshake;
    memset(&handshake, 0, sizeof(handshake));
    if (pPackage->GetSingleField(&g_CZEBRspApiHandshakeFieldDescribe, &handshake) <= 0) {
        printf("API Handshake failed\n");
        fflush(stdout);
        ReportError("ZRN:API Front shake hand err: no field", requestId);
        return;
    }

    CZEBReqVerifyApiKeyField verify;
    memset(&verify, 0, sizeof(verify));
    bool decoded = false;
    bool encoded = false;
    // The key changes: no password goes out under it before this session
    // has verified it again, and an answer to a verification sent under the
    // old key counts for nothing.
    m_pRequests->ForgetVerifiedKey();
    m_nVerifyingSessionID = 0;
    decoded = m_pProtection->TakeSecret(reinterpret_cast<const unsigned char*>(handshake.FrontHandshakeData),
                                        handshake.FrontHandshakeDataLen, m_szCryptoKeyVersion);
    int32_t cipherLength = 0;
    if (decoded && m_pProtection->EncryptSecret(reinterpret_cast<unsigned char*>(verify.ApiHandshakeData),
                                                static_cast<int32_t>(sizeof(verify.ApiHandshakeData)), &cipherLength,
                                                m_szCryptoKeyVersion)) {
        verify.ApiHandshakeDataLen = cipherLength;
        encoded = true;
    }
    if (!decoded) {
        ReportError("ZRN:API Front shake hand err: decode err", requestId);
        printf("Decrypt handshake data failed\n");
        fflush(stdout);
        return;
    }
    if (!encoded) {
        ReportError("ZRN:API Front shake hand err: encode err", requestId);
        printf("Encrypt handshake data failed\n");
        fflush(stdout);
        return;
    }
    RequestVerify(&verify);
}

void CApiHandshake::RequestVerify(CZEBReqVerifyApiKeyField* pField)
{
    // The current session changes on this thread only.
    m_nVerifyingSessionID = m_pRequests->GetSessionID();
    m_pRequests->Send(CUserRequestPath::TO_SESSION, TID_ReqVerifyApiKey, 0, &g_CZEBReqVerifyApiKeyFieldDescribe,
                      pField);
}

void CApiHandshake::HandleRspVerifyApiKey(CWEVOPackage* pPackage)
{
    // Every answer uses up the verification that was sent: only the first
    // one after it, on the session that sent it, counts. Any other (a
    // repeated answer, one to a verification sent under a key replaced
    // since, one nobody asked for) says nothing about this session's key
    // and is dropped: the application must not be told to log in while the
    // login would be refused, nor hear of a connected front twice.
    const uint32_t verifying = m_nVerifyingSessionID;
    m_nVerifyingSessionID = 0;
    if (verifying == 0 || verifying != m_pRequests->GetSessionID())
        return;
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    if (pPackage->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) <= 0)
        return;
    if (info.ErrorID != 0) {
        ReportError("ZRN:API Front shake hand err", static_cast<int>(pPackage->GetRequestID()));
        return;
    }
    // Only the answer to this session's own verification makes the key
    // usable for passwords.
    if (!m_pRequests->SetKeyVerified(verifying))
        return;
    // Handshake complete: once the session has lasted the reconnect
    // interval, losing it reconnects at once.
    m_pSessions->MarkSessionEstablished(m_pSessions->GetSession(verifying));
    // A session verified again (the front sent a second handshake) was
    // reported connected already.
    if (m_nReportedSessionID == verifying)
        return;
    m_nReportedSessionID = verifying;
    if (CQuarnWevoUserSpi* spi = m_pSpi->load(std::memory_order_acquire))
        spi->OnFrontConnected();
}
