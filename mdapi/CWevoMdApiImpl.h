#ifndef KQ_MDAPI_CWEVOMDAPIIMPL_H
#define KQ_MDAPI_CWEVOMDAPIIMPL_H

#include "mdapi/CQuarnWevoMdApi.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"

#include <atomic>

// The market-data API object: a thin facade over one user API object. It
// passes its methods on to the user API object, is that object's callback
// object, and passes twelve of the user callbacks on to the application.
// Thread: the API methods on the application's threads; the user callbacks on the library's threads.
class CWevoMdApiImpl final : public zrn_kavi::CQuarnWevoMdApi, public CQuarnWevoUserSpi
{
public:
    typedef CQuarnWevoUserApi* (*TUserApiMaker)(const char* pszFlowPath, bool bUdp, bool bMulticast);

    // A new facade over the user API object that pMaker makes from the
    // three arguments, registered as its callback object; null, leaving
    // nothing behind, when either cannot be made. Exceptions of the maker
    // pass to the caller.
    static CWevoMdApiImpl* Create(const char* pszFlowPath, bool bUdp, bool bMulticast, TUserApiMaker pMaker);

    // Slots of CQuarnWevoMdApi.
    void Release() override;
    void Init() override;
    int Join() override;
    const char* GetTradingDay() override;
    void RegisterFront(char* pszFrontAddress) override;
    void RegisterNameServer(char* pszNsAddress) override;
    void RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo) override;
    void RegisterSpi(zrn_kavi::CQuarnWevoMdSpi* pSpi) override;
    int SubscribeMarketData(char* ppInstrumentID[], int nCount) override;
    int UnsubscribeMarketData(char* ppInstrumentID[], int nCount) override;
    int SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) override;
    int UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) override;
    int ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID) override;
    int ReqUserLogout(CZEBUserLogoutField* pUserLogout, int nRequestID) override;

    // The user callbacks passed on to the application.
    void OnFrontConnected() override;
    void OnFrontDisconnected(int nReason) override;
    void OnHeartBeatWarning(int nTimeLapse) override;
    void OnRspUserLogin(CZEBRspUserLoginField* pRspUserLogin, CZEBRspInfoField* pRspInfo, int nRequestID,
                        bool bIsLast) override;
    void OnRspUserLogout(CZEBUserLogoutField* pUserLogout, CZEBRspInfoField* pRspInfo, int nRequestID,
                         bool bIsLast) override;
    void OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
    void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument, CZEBRspInfoField* pRspInfo,
                                  int nRequestID, bool bIsLast) override;
    void OnRspUnsubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument, CZEBRspInfoField* pRspInfo,
                                    int nRequestID, bool bIsLast) override;
    void OnRspSubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                          CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
    void OnRspUnsubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                            CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
    void OnRtnDepthMarketData(CZEBDepthMarketDataField* pDepthMarketData) override;
    void OnRtnForQuoteRsp(CZEBForQuoteRspField* pForQuoteRsp) override;

    CQuarnWevoUserApi* GetUserApi() const { return m_pUserApi; }

private:
    CWevoMdApiImpl();
    ~CWevoMdApiImpl();
    CWevoMdApiImpl(const CWevoMdApiImpl&) = delete;
    CWevoMdApiImpl& operator=(const CWevoMdApiImpl&) = delete;

    zrn_kavi::CQuarnWevoMdSpi* Spi() const { return m_pSpi.load(std::memory_order_acquire); }

    CQuarnWevoUserApi* m_pUserApi; // owned, but freed through its own Release (it joins its threads)
    std::atomic<zrn_kavi::CQuarnWevoMdSpi*> m_pSpi; // borrowed: the application's
};

#endif
