// The exported market-data API and the callback interface an application
// implements. Both are fixed by the order of their virtual methods: an
// application built against this header calls and is called by slot.
// Usable from C++11 on; it needs only ZEBFieldStructs.h and
// KaviquarnExport.h.

#ifndef KAVIQUARN_CQUARNWEVOMDAPI_H
#define KAVIQUARN_CQUARNWEVOMDAPI_H

#include "KaviquarnExport.h"
#include "ZEBFieldStructs.h"

namespace zrn_kavi
{

// Callbacks, called on a thread of the library: the API object's reactor
// thread, and in UDP and multicast modes also the receiver's thread for
// OnRtnDepthMarketData and OnRtnForQuoteRsp (so they may come from two
// threads). Every method has an empty default body; override those you
// need. A structure passed in lives only for the call.
class CQuarnWevoMdSpi
{
public:
    virtual void OnFrontConnected() {} // 0
    virtual void OnFrontDisconnected(int nReason) { (void)nReason; } // 1
    virtual void OnHeartBeatWarning(int nTimeLapse) { (void)nTimeLapse; } // 2
    virtual void OnRspUserLogin(CZEBRspUserLoginField* pRspUserLogin, CZEBRspInfoField* pRspInfo, int nRequestID,
                                bool bIsLast)
    {
        (void)pRspUserLogin, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 3
    virtual void OnRspUserLogout(CZEBUserLogoutField* pUserLogout, CZEBRspInfoField* pRspInfo, int nRequestID,
                                 bool bIsLast)
    {
        (void)pUserLogout, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 4
    virtual void OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 5
    virtual void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                          CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 6
    virtual void OnRspUnsubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                            CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 7
    virtual void OnRspSubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                  CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 8
    virtual void OnRspUnsubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                    CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 9
    virtual void OnRtnDepthMarketData(CZEBDepthMarketDataField* pDepthMarketData) { (void)pDepthMarketData; } // 10
    virtual void OnRtnForQuoteRsp(CZEBForQuoteRspField* pForQuoteRsp) { (void)pForQuoteRsp; } // 11

protected:
    ~CQuarnWevoMdSpi() {}
};

// The API object. Made by CreateWevoMdApi, ended only by Release (slot 0);
// the destructor is protected and not virtual.
class KAVIQUARN_API CQuarnWevoMdApi
{
public:
    // A new API object whose flow files start with pszFlowPath, receiving
    // depth market data over TCP, over UDP (bIsUsingUdp) or over multicast
    // (both flags; the multicast flag alone has no effect); null when it
    // cannot be made.
    static CQuarnWevoMdApi* CreateWevoMdApi(const char* pszFlowPath = "", const bool bIsUsingUdp = false,
                                            const bool bIsMulticast = false);
    // The version text of the library.
    static const char* GetApiVersion();

    CQuarnWevoMdApi();
    CQuarnWevoMdApi(const CQuarnWevoMdApi&);
    CQuarnWevoMdApi& operator=(const CQuarnWevoMdApi&);

    virtual void Release() = 0; // 0
    virtual void Init() = 0; // 1
    virtual int Join() = 0; // 2
    virtual const char* GetTradingDay() = 0; // 3
    virtual void RegisterFront(char* pszFrontAddress) = 0; // 4
    virtual void RegisterNameServer(char* pszNsAddress) = 0; // 5
    // Sets LoginMode of the given structure to '0' before passing it on.
    virtual void RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo) = 0; // 6
    virtual void RegisterSpi(CQuarnWevoMdSpi* pSpi) = 0; // 7
    virtual int SubscribeMarketData(char* ppInstrumentID[], int nCount) = 0; // 8
    virtual int UnsubscribeMarketData(char* ppInstrumentID[], int nCount) = 0; // 9
    virtual int SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0; // 10
    virtual int UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0; // 11
    virtual int ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID) = 0; // 12
    virtual int ReqUserLogout(CZEBUserLogoutField* pUserLogout, int nRequestID) = 0; // 13

protected:
    ~CQuarnWevoMdApi();
};

} // namespace zrn_kavi

#endif
