#include "traderapi/CWevoTraderApiImpl.h"

#include "fieldcatalogue/FieldTextEnds.h"
#include "platform/CMutexGuard.h"
#include "platform/CVectorRegisterWipe.h"
#include "userapi_se/CheckUserSystemInfo.h"
#include "userapi_se/terminal/SystemInfo.h"
#include "userapi_se/terminal/SystemInfoKeys.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
// The first block of ClientSystemInfo is one AES-128 block; a whole record
// is one system-information block long.
const int32_t kClientBlockSize = 16;
const int32_t kRecordSize = kSystemInfoBlockSize;

// Prints one of the facade's diagnostics to standard output.
void Say(const char* pszText)
{
    fputs(pszText, stdout);
    fflush(stdout);
}

// Copies text into a fixed-width member: at most N - 1 characters of the
// source (which need not be terminated within its own width), then zeros.
template <size_t N, size_t M>
void CopyText(char (&dest)[N], const char (&src)[M])
{
    size_t n = strnlen(src, M);
    if (n > N - 1)
        n = N - 1;
    memcpy(dest, src, n);
    memset(dest + n, 0, N - n);
}

void CopyIdentity(CZEBUserSystemInfoField* pRecord, const CZEBReqUserLoginField* pLogin)
{
    CopyText(pRecord->BrokerID, pLogin->BrokerID);
    CopyText(pRecord->UserID, pLogin->UserID);
}
} // namespace

CWevoTraderApiImpl* CWevoTraderApiImpl::Create(const char* pszFlowPath, TUserApiMaker pMaker)
{
    CQuarnWevoUserApi* pUserApi = pMaker(pszFlowPath != nullptr ? pszFlowPath : "", false, false);
    if (pUserApi == nullptr)
        return nullptr;
    CWevoTraderApiImpl* pApi = new (std::nothrow) CWevoTraderApiImpl(pUserApi);
    if (pApi == nullptr) {
        pUserApi->Release();
        return nullptr;
    }
    return pApi;
}

CWevoTraderApiImpl::CWevoTraderApiImpl(CQuarnWevoUserApi* pUserApi)
    : m_pUserApi(pUserApi), m_pSpi(nullptr), m_cAppType('4')
{
    m_pUserApi->RegisterSpi(this);
}

CWevoTraderApiImpl::~CWevoTraderApiImpl()
{
}

void CWevoTraderApiImpl::Release()
{
    CVectorRegisterWipe wipe; // when the call returns
    // The user API object stops and joins its threads first (a call from one
    // of them is a fatal design error there), so no callback runs after this.
    if (m_pUserApi != nullptr) {
        m_pUserApi->Release();
        m_pUserApi = nullptr;
    }
    delete this;
}

void CWevoTraderApiImpl::Init()
{
    CVectorRegisterWipe wipe; // when the call returns
    SetAppType('4');
    m_pUserApi->Init();
}

void CWevoTraderApiImpl::RegisterSpi(zrn_kavi::CQuarnWevoTraderSpi* pSpi)
{
    m_pSpi.store(pSpi, std::memory_order_release);
}

int CWevoTraderApiImpl::CheckClientSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo)
{
    if (pUserSystemInfo->ClientSystemInfoLen < kClientBlockSize) {
        Say("Bad format user system info\n");
        return -1;
    }
    if (DecryptSystemInfoBlock(reinterpret_cast<unsigned char*>(pUserSystemInfo->ClientSystemInfo)) != 0) {
        Say("User system info is not collected by ZRN\n");
        return -2;
    }
    return 0;
}

int CWevoTraderApiImpl::CheckHeaderAndLength(CZEBUserSystemInfoField* pUserSystemInfo)
{
    char cStatus = pUserSystemInfo->ClientSystemInfo[1];
    if (cStatus < '0' || cStatus > '3')
        return -6;
    if (pUserSystemInfo->ClientSystemInfoLen < kRecordSize)
        return -1;
    if (pUserSystemInfo->ClientSystemInfoLen > kRecordSize) {
        if (pUserSystemInfo->ClientSystemInfo[kRecordSize] == 'T')
            return -7;
        pUserSystemInfo->ClientSystemInfoLen = kRecordSize;
    }
    return 0;
}

int CWevoTraderApiImpl::CheckApplicationRecord(CZEBUserSystemInfoField* pUserSystemInfo)
{
    if (pUserSystemInfo == nullptr)
        return -1;
    int nResult = CheckClientSystemInfo(pUserSystemInfo);
    if (nResult != 0)
        return nResult;
    return CheckHeaderAndLength(pUserSystemInfo);
}

int CWevoTraderApiImpl::RegisterUserSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo)
{
    CVectorRegisterWipe wipe; // when the call returns
    int nResult = CheckApplicationRecord(pUserSystemInfo);
    if (nResult != 0)
        return nResult;
    if (GetAppType() != '2') {
        Say("RegisterUserSystemInfo not permitted\n");
        return -3;
    }
    // Checked and kept as one snapshot of the caller's record; the kept
    // record changes only under the lock, whole, once the snapshot passed.
    CZEBUserSystemInfoField record = *pUserSystemInfo;
    CZEBUserSystemInfoField checked = record;
    if (CheckUserSystemInfo(&checked) != 0)
        return -5;
    CMutexGuard guard(&m_registeredMutex);
    if (m_pRegisteredInfo == nullptr) {
        m_pRegisteredInfo.reset(new (std::nothrow) CZEBUserSystemInfoField);
        if (m_pRegisteredInfo == nullptr)
            return -4;
    }
    *m_pRegisteredInfo = record;
    m_BeforeRegistrationUnlocks.Run();
    return 0;
}

int CWevoTraderApiImpl::SubmitUserSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo)
{
    CVectorRegisterWipe wipe; // when the call returns
    int nResult = CheckApplicationRecord(pUserSystemInfo);
    if (nResult != 0)
        return nResult;
    if (GetAppType() != '3') {
        Say("SubmitUserSystemInfo not permitted\n");
        return -4;
    }
    return m_pUserApi->SubmitUserSystemInfo(pUserSystemInfo);
}

int CWevoTraderApiImpl::ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID)
{
    CVectorRegisterWipe wipe; // when the call returns
    // Without a request the user API object refuses the login; nothing is
    // submitted for it. The record submitted is this call's own: logins on
    // several threads at once never share one.
    char cAppType = GetAppType();
    if (pReqUserLogin != nullptr && (cAppType == '1' || cAppType == '2')) {
        CZEBUserSystemInfoField record;
        memset(&record, 0, sizeof(record));
        bool bSubmit = false;
        if (cAppType == '1') {
            CollectSystemInfo(record.ClientSystemInfo, &record.ClientSystemInfoLen);
            bSubmit = true;
        } else {
            CMutexGuard guard(&m_registeredMutex);
            if (m_pRegisteredInfo != nullptr) {
                record = *m_pRegisteredInfo;
                bSubmit = true;
            }
        }
        if (bSubmit) {
            CopyIdentity(&record, pReqUserLogin);
            m_pUserApi->SubmitUserSystemInfo(&record);
        }
    }
    return m_pUserApi->ReqUserLogin(pReqUserLogin, nRequestID);
}

void CWevoTraderApiImpl::OnFrontDisconnected(int nReason)
{
    SetAppType('4');
    zrn_kavi::CQuarnWevoTraderSpi* pSpi = m_pSpi.load(std::memory_order_acquire);
    if (pSpi == nullptr)
        return;
    CVectorRegisterWipe::Now();
    pSpi->OnFrontDisconnected(nReason);
}

void CWevoTraderApiImpl::OnRspAuthenticate(CZEBRspAuthenticateField* pRspAuthenticate, CZEBRspInfoField* pRspInfo,
                                           int nRequestID, bool bIsLast)
{
    if ((pRspInfo == nullptr || pRspInfo->ErrorID == 0) && pRspAuthenticate != nullptr)
        SetAppType(pRspAuthenticate->AppType);
    zrn_kavi::CQuarnWevoTraderSpi* pSpi = m_pSpi.load(std::memory_order_acquire);
    if (pSpi == nullptr)
        return;
    CVectorRegisterWipe::Now();
    pSpi->OnRspAuthenticate(TerminatedTexts(pRspAuthenticate), TerminatedTexts(pRspInfo), nRequestID, bIsLast);
}

void CWevoTraderApiImpl::OnRspUserLogin(CZEBRspUserLoginField* pRspUserLogin, CZEBRspInfoField* pRspInfo,
                                        int nRequestID, bool bIsLast)
{
    if (pRspInfo != nullptr && pRspInfo->ErrorID != 0)
        SetAppType('4');
    zrn_kavi::CQuarnWevoTraderSpi* pSpi = m_pSpi.load(std::memory_order_acquire);
    if (pSpi == nullptr)
        return;
    CVectorRegisterWipe::Now();
    pSpi->OnRspUserLogin(TerminatedTexts(pRspUserLogin), TerminatedTexts(pRspInfo), nRequestID, bIsLast);
}

void CWevoTraderApiImpl::OnRspUserLogout(CZEBUserLogoutField* pUserLogout, CZEBRspInfoField* pRspInfo, int nRequestID,
                                         bool bIsLast)
{
    SetAppType('4');
    zrn_kavi::CQuarnWevoTraderSpi* pSpi = m_pSpi.load(std::memory_order_acquire);
    if (pSpi == nullptr)
        return;
    CVectorRegisterWipe::Now();
    pSpi->OnRspUserLogout(TerminatedTexts(pUserLogout), TerminatedTexts(pRspInfo), nRequestID, bIsLast);
}
