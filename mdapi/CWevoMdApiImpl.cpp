#include "mdapi/CWevoMdApiImpl.h"

#include <new>

CWevoMdApiImpl::CWevoMdApiImpl() : m_pUserApi(nullptr), m_pSpi(nullptr)
{
}

CWevoMdApiImpl::~CWevoMdApiImpl()
{
}

CWevoMdApiImpl* CWevoMdApiImpl::Create(const char* pszFlowPath, bool bUdp, bool bMulticast, TUserApiMaker pMaker)
{
    CWevoMdApiImpl* api = new (std::nothrow) CWevoMdApiImpl();
    if (api == nullptr)
        return nullptr;
    try {
        api->m_pUserApi = pMaker(pszFlowPath, bUdp, bMulticast);
    } catch (...) {
        delete api;
        throw;
    }
    if (api->m_pUserApi == nullptr) {
        delete api;
        return nullptr;
    }
    api->m_pUserApi->RegisterSpi(api);
    return api;
}

void CWevoMdApiImpl::Release()
{
    if (m_pUserApi != nullptr) {
        m_pUserApi->Release();
        m_pUserApi = nullptr;
    }
    delete this;
}

void CWevoMdApiImpl::Init()
{
    m_pUserApi->Init();
}

int CWevoMdApiImpl::Join()
{
    return m_pUserApi->Join();
}

const char* CWevoMdApiImpl::GetTradingDay()
{
    return m_pUserApi->GetTradingDay();
}

void CWevoMdApiImpl::RegisterFront(char* pszFrontAddress)
{
    m_pUserApi->RegisterFront(pszFrontAddress);
}

void CWevoMdApiImpl::RegisterNameServer(char* pszNsAddress)
{
    m_pUserApi->RegisterNameServer(pszNsAddress);
}

void CWevoMdApiImpl::RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo)
{
    // The market-data library always logs in to the name server in mode '0'.
    if (pFensUserInfo != nullptr)
        pFensUserInfo->LoginMode = '0';
    m_pUserApi->RegisterFensUserInfo(pFensUserInfo);
}

void CWevoMdApiImpl::RegisterSpi(zrn_kavi::CQuarnWevoMdSpi* pSpi)
{
    m_pSpi.store(pSpi, std::memory_order_release);
}

int CWevoMdApiImpl::SubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    return m_pUserApi->SubscribeMarketData(ppInstrumentID, nCount);
}

int CWevoMdApiImpl::UnsubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    return m_pUserApi->UnsubscribeMarketData(ppInstrumentID, nCount);
}

int CWevoMdApiImpl::SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount)
{
    return m_pUserApi->SubscribeSpecificInstrument(ppInstrumentID, nCount);
}

int CWevoMdApiImpl::UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount)
{
    return m_pUserApi->UnsubscribeSpecificInstrument(ppInstrumentID, nCount);
}

int CWevoMdApiImpl::ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID)
{
    return m_pUserApi->ReqUserLogin(pReqUserLogin, nRequestID);
}

int CWevoMdApiImpl::ReqUserLogout(CZEBUserLogoutField* pUserLogout, int nRequestID)
{
    return m_pUserApi->ReqUserLogout(pUserLogout, nRequestID);
}

void CWevoMdApiImpl::OnFrontConnected()
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnFrontConnected();
}

void CWevoMdApiImpl::OnFrontDisconnected(int nReason)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnFrontDisconnected(nReason);
}

void CWevoMdApiImpl::OnHeartBeatWarning(int nTimeLapse)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnHeartBeatWarning(nTimeLapse);
}

void CWevoMdApiImpl::OnRspUserLogin(CZEBRspUserLoginField* pRspUserLogin, CZEBRspInfoField* pRspInfo,
                                    int nRequestID, bool bIsLast)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRspUserLogin(pRspUserLogin, pRspInfo, nRequestID, bIsLast);
}

void CWevoMdApiImpl::OnRspUserLogout(CZEBUserLogoutField* pUserLogout, CZEBRspInfoField* pRspInfo, int nRequestID,
                                     bool bIsLast)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRspUserLogout(pUserLogout, pRspInfo, nRequestID, bIsLast);
}

void CWevoMdApiImpl::OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRspError(pRspInfo, nRequestID, bIsLast);
}

void CWevoMdApiImpl::OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                              CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRspSubscribeMarketData(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CWevoMdApiImpl::OnRspUnsubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRspUnsubscribeMarketData(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CWevoMdApiImpl::OnRspSubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                      CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRspSubscribeSpecificInstrument(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CWevoMdApiImpl::OnRspUnsubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                        CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRspUnsubscribeSpecificInstrument(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CWevoMdApiImpl::OnRtnDepthMarketData(CZEBDepthMarketDataField* pDepthMarketData)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRtnDepthMarketData(pDepthMarketData);
}

void CWevoMdApiImpl::OnRtnForQuoteRsp(CZEBForQuoteRspField* pForQuoteRsp)
{
    if (zrn_kavi::CQuarnWevoMdSpi* spi = Spi())
        spi->OnRtnForQuoteRsp(pForQuoteRsp);
}
