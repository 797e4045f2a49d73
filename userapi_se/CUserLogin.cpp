#include "userapi_se/CUserLogin.h"

#include "datastruct/CFieldSetIterator.h"
#include "datastruct/DayNumber.h"
#include "datastruct/SecureWipe.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "platform/CMutexGuard.h"
#include "userapi_se/CPasswordProtection.h"
#include "userapi_se/CQuarnWevoUserApiImplBase.h"
#include "userapi_se/CTopicSubscriptions.h"
#include "userapi_se/CUserRequestPath.h"
#include "userapi_se/CopyText.h"
#include "userapi_se/ResponseRows.h"
#include "userapi_se/UserMessageTids.h"
#include "userapi_se/md/CUdpMDUserApiImplBase.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// A valid trading day: eight digits, a date from 19800101 on, whose day
// number fits the 16-bit phase of a flow.
bool IsUsableTradingDay(const char* text, size_t width)
{
    if (strnlen(text, width) != 8)
        return false;
    for (int i = 0; i < 8; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    int day = DateToDayNumber(text);
    return day >= 1 && day <= 0xFFFF;
}

} // namespace

CUserLogin::CUserLogin(CQuarnWevoUserApiImplBase* owner, CUserRequestPath* requests, CPasswordProtection* protection,
                       CTopicSubscriptions* topics, const std::atomic<CQuarnWevoUserSpi*>* spi)
    : m_pOwner(owner), m_pRequests(requests), m_pProtection(protection), m_pTopics(topics), m_pSpi(spi),
      m_pTradingDay(""), m_nFrontVersion(0)
{
    memset(&m_LoginRecord, 0, sizeof(m_LoginRecord));
}

CUserLogin::~CUserLogin()
{
    Wipe();
}

void CUserLogin::Wipe()
{
    SecureWipe(&m_LoginRecord, sizeof(m_LoginRecord));
}

void CUserLogin::SetTradingDay(uint16_t phase)
{
    std::string day;
    {
        // The date text comes back in a buffer that every caller shares:
        // objects made on several threads take turns.
        static std::mutex dateMutex;
        std::lock_guard<std::mutex> guard(dateMutex);
        const char* text = DayNumberToDate(phase);
        day.assign(text, strnlen(text, 8));
    }
    PublishTradingDay(day);
}

void CUserLogin::PublishTradingDay(const std::string& day)
{
    CMutexGuard guard(&m_dayMutex);
    // The text is complete in its element before the pointer shows it.
    const std::string& text = *m_TradingDays.insert(day).first;
    m_pTradingDay.store(text.c_str(), std::memory_order_release);
}

int CUserLogin::ReqAuthenticate(CZEBReqAuthenticateField* pReqAuthenticate, int nRequestID)
{
    if (pReqAuthenticate == nullptr)
        return -1;
    CZEBAuthenticationInfoField field;
    memset(&field, 0, sizeof(field));
    CopyText(field.BrokerID, pReqAuthenticate->BrokerID, 10);
    CopyText(field.UserID, pReqAuthenticate->UserID, 15);
    CopyText(field.UserProductInfo, pReqAuthenticate->UserProductInfo, 10);
    CopyText(field.AppID, pReqAuthenticate->AppID, 32);
    field.AppType = '4';
    return m_pRequests->Send(CUserRequestPath::TO_DIALOG_FLOW, TID_ReqAuthenticate, nRequestID,
                             [&](CWEVOPackage* package) {
                                 // Kept for the challenge's answer, with the request it came with.
                                 m_pProtection->SetAuthCode(pReqAuthenticate->AuthCode);
                                 return package->AddStruct(&g_CZEBAuthenticationInfoFieldDescribe, &field) >= 0;
                             });
}

void CUserLogin::HandleRspAuthenticate(CWEVOPackage* pPackage)
{
    int requestId = static_cast<int>(pPackage->GetRequestID());
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    CZEBRspInfoField* pInfo = pPackage->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) > 0 ? &info : nullptr;

    CFieldSetIterator it;
    it.InitFiltered(pPackage->Address(), pPackage->Address() + pPackage->Length(),
                    &g_CZEBAuthenticationInfoFieldDescribe);
    if (!it.HasCurrent()) {
        if (CQuarnWevoUserSpi* spi = GetSpi())
            spi->OnRspAuthenticate(nullptr, pInfo, requestId, true);
        return;
    }
    CZEBAuthenticationInfoField auth;
    memset(&auth, 0, sizeof(auth));
    it.Retrieve(&auth);
    it.Next();
    if (auth.IsResult != 0) {
        CZEBRspAuthenticateField result;
        memset(&result, 0, sizeof(result));
        CopyText(result.BrokerID, auth.BrokerID, sizeof(result.BrokerID) - 1);
        CopyText(result.UserID, auth.UserID, sizeof(result.UserID) - 1);
        CopyText(result.UserProductInfo, auth.UserProductInfo, sizeof(result.UserProductInfo) - 1);
        CopyText(result.AppID, auth.AppID, sizeof(result.AppID) - 1);
        result.AppType = auth.AppType;
        bool isLast = pPackage->GetChain() == WEVO_CHAIN_LAST && !it.HasCurrent();
        if (CQuarnWevoUserSpi* spi = GetSpi())
            spi->OnRspAuthenticate(&result, pInfo, requestId, isLast);
        return;
    }

    // A challenge: 128 bytes, taken whole (never as text of unknown length),
    // answered block by block under the kept authentication code.
    unsigned char challenge[128];
    memcpy(challenge, auth.AuthInfo, sizeof(challenge));
    char answer[129];
    m_pProtection->AnswerChallenge(challenge, answer);
    memset(auth.AuthInfo, 0, sizeof(auth.AuthInfo));
    memcpy(auth.AuthInfo, answer, 128);

    m_pRequests->Send(CUserRequestPath::TO_DIALOG_FLOW, TID_ReqAuthenticate, requestId,
                      &g_CZEBAuthenticationInfoFieldDescribe, &auth);
}

int CUserLogin::ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID)
{
    if (pReqUserLogin == nullptr)
        return -1;
    return m_pRequests->SendUnderVerifiedKey(CUserRequestPath::TO_SESSION, TID_ReqUserLogin, nRequestID,
                                             [&](CWEVOPackage* package) { return BuildLogin(pReqUserLogin, package); });
}

bool CUserLogin::BuildLogin(const CZEBReqUserLoginField* pReqUserLogin, CWEVOPackage* package)
{
    m_LoginRecord = *pReqUserLogin;
    CopyText(m_LoginRecord.TradingDay, GetTradingDay(), 8);
    CopyText(m_LoginRecord.InterfaceProductInfo, "QUARN UserAPI v1.0", 10);
    m_LoginRecord.ClientIPAddress[0] = '\0';
    char mac[64];
    memset(mac, 0, sizeof(mac));
    m_pOwner->GetLocalMacAddress(mac);
    CopyText(m_LoginRecord.MacAddress, mac, 20);
    m_pProtection->Protect(m_LoginRecord.Password);
    char protocol[32];
    snprintf(protocol, sizeof(protocol), "WEVO %d", WEVO_VERSION);
    CopyText(m_LoginRecord.ProtocolInfo, protocol, 10);

    int rc = package->AddStruct(&g_CZEBReqUserLoginFieldDescribe, &m_LoginRecord);
    // Nothing reads the record once its package is built (a new session
    // needs a new login from the caller): the password's clear bytes behind
    // the protected block do not stay with the object.
    SecureWipe(&m_LoginRecord, sizeof(m_LoginRecord));
    if (m_pTopics->AddResumePoints(package, m_pOwner->GetSession(m_pRequests->GetSessionID())) < 0)
        rc = -1;
    // The package, which held the password's bytes 16 to 40 as the caller
    // gave them, is wiped by the request path, sent or not.
    return rc >= 0;
}

int CUserLogin::SendPasswordPair(uint32_t tid, const void* field, size_t size, int nRequestID, int nProtectFrom,
                                 size_t firstOffset, size_t secondOffset, const CFieldDescribe* describe)
{
    char copy[2048];
    if (field == nullptr || size > sizeof(copy))
        return -1;
    // A password is protected only under a key that this session verified:
    // never under the zero key or the key of an earlier session. Whether it
    // is protected depends on this session's front too, read in the same
    // hold of the request mutex.
    return m_pRequests->SendProtectedIf(
        CUserRequestPath::TO_DIALOG_FLOW, tid, nRequestID,
        [&] { return nProtectFrom <= 0 || IsFrontAtLeast(nProtectFrom); },
        [&](CWEVOPackage* package, bool protect) {
            memcpy(copy, field, size);
            if (protect) {
                m_pProtection->Protect(copy + firstOffset);
                m_pProtection->Protect(copy + secondOffset);
            }
            int rc = package->AddStruct(describe, copy);
            SecureWipe(copy, size);
            return rc >= 0;
        });
}

bool CUserLogin::HandleLoginResponse(CWEVOPackage* package)
{
    CZEBRspUserLoginField login;
    CZEBRspInfoField info;
    memset(&login, 0, sizeof(login));
    memset(&info, 0, sizeof(info));
    if (package->GetSingleField(&g_CZEBRspUserLoginFieldDescribe, &login) <= 0 ||
        package->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) <= 0)
        return false;
    const char* current = GetTradingDay();
    if (info.ErrorID == 0 && memcmp(login.TradingDay, current, strnlen(current, 9) + 1) != 0 &&
        IsUsableTradingDay(login.TradingDay, sizeof(login.TradingDay))) {
        char day[9];
        CopyText(day, login.TradingDay, 8);
        m_pTopics->ChangeTradingDay(static_cast<uint16_t>(DateToDayNumber(day)));
        PublishTradingDay(day);
    }
    if (info.ErrorID == 0 && m_pOwner->GetUdpReceiver() != nullptr)
        m_pOwner->GetUdpReceiver()->Login(login.SessionID);
    return true;
}

void CUserLogin::HandleRspUserLogin(CWEVOPackage* pPackage)
{
    CZEBQueryFreqField freq;
    memset(&freq, 0, sizeof(freq));
    if (pPackage->GetSingleField(&g_CZEBQueryFreqFieldDescribe, &freq) > 0)
        m_pTopics->SetQueryLimit(static_cast<uint32_t>(freq.QueryFreq));
    m_nFrontVersion.store(pPackage->GetVersion());

    DeliverRows(pPackage, &g_CZEBRspUserLoginFieldDescribe, &CQuarnWevoUserSpi::OnRspUserLogin);
}

void CUserLogin::HandleRspUserPasswordUpdate(CWEVOPackage* pPackage)
{
    // The answer echoes both password members, their clear bytes behind the
    // protected block included: its structure holds a secret, so the
    // delivery marks every buffer that held it to be wiped when freed.
    DeliverRows(pPackage, &g_CZEBUserPasswordUpdateFieldDescribe, &CQuarnWevoUserSpi::OnRspUserPasswordUpdate);
}

template <class TField>
void CUserLogin::DeliverRows(CWEVOPackage* pPackage, const CFieldDescribe* pDescribe,
                             void (CQuarnWevoUserSpi::*pCallback)(TField*, CZEBRspInfoField*, int, bool))
{
    TField row;
    DeliverResponseRows(pPackage, pDescribe, &row, ROWS_OF_RESPONSE, kFieldHoldsSecret<TField>,
                        [&](void* pRow, CZEBRspInfoField* pInfo, int requestId, bool isLast) {
                            CQuarnWevoUserSpi* spi = GetSpi();
                            if (spi == nullptr)
                                return false;
                            (spi->*pCallback)(static_cast<TField*>(pRow), pInfo, requestId, isLast);
                            return true;
                        });
}
