/*
 * Declares the two interfaces between the engine and its caller: a callback class whose methods
 * all default to doing nothing, and an abstract class of pure virtual operations. The caller
 * derives from CQuarnWevoUserSpi, overrides only the events it needs, and hands the object to
 * RegisterSpi; it then drives the connection through the CQuarnWevoUserApi methods such as
 * RegisterFront, Init, ReqAuthenticate and ReqUserLogin. Both destructors are protected and
 * non-virtual, so code holding either interface pointer cannot delete the object through it.
 */
#ifndef KQ_USERAPI_SE_INTERIMUSERINTERFACES_H
#define KQ_USERAPI_SE_INTERIMUSERINTERFACES_H

// Stand-in for the generated interface headers until they are built here:
// only the operations the engine itself implements or calls.
#include "ZEBFieldStructs.h"

class CQuarnWevoUserSpi
{
public:
    // Empty default bodies let a derived class override only what it handles; the (void) casts
    // keep unused-parameter warnings quiet.
    virtual void OnFrontConnected() {}
    virtual void OnFrontDisconnected(int nReason) { (void)nReason; }
    virtual void OnHeartBeatWarning(int nTimeLapse) { (void)nTimeLapse; }
    virtual void OnRspAuthenticate(CZEBRspAuthenticateField*, CZEBRspInfoField*, int, bool) {}
    virtual void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField*, int, bool) {}
    virtual void OnRspUserPasswordUpdate(CZEBUserPasswordUpdateField*, CZEBRspInfoField*, int, bool) {}
    virtual void OnRspError(CZEBRspInfoField*, int, bool) {}

protected:
    ~CQuarnWevoUserSpi() {}
};

class CQuarnWevoUserApi
{
public:
    // Every operation is pure virtual, so a concrete implementation must provide each one before
    // it can be instantiated.
    virtual void Release() = 0;
    virtual void Init() = 0;
    virtual int Join() = 0;
    virtual const char* GetTradingDay() = 0;
    virtual void RegisterFront(char* pszFrontAddress) = 0;
    virtual void RegisterNameServer(char* pszNsAddress) = 0;
    virtual void RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo) = 0;
    virtual void RegisterSpi(CQuarnWevoUserSpi* pSpi) = 0;
    // Instrument lists are arrays of nCount C strings, passed as non-const char pointers.
    virtual int SubscribeMarketData(char* ppInstrumentID[], int nCount) = 0;
    virtual int UnsubscribeMarketData(char* ppInstrumentID[], int nCount) = 0;
    virtual int SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0;
    virtual int UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0;
    virtual int SubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount) = 0;
    virtual int UnsubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount) = 0;
    virtual void SubscribePrivateTopic(int nResumeType) = 0;
    virtual void SubscribePublicTopic(int nResumeType) = 0;
    virtual int SubmitUserSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo) = 0;
    virtual int ReqAuthenticate(CZEBReqAuthenticateField* pReqAuthenticate, int nRequestID) = 0;
    virtual int ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
    virtual int ReqUserPasswordUpdate(CZEBUserPasswordUpdateField* p, int nRequestID) = 0;
    virtual int ReqTradingAccountPasswordUpdate(CZEBTradingAccountPasswordUpdateField* p, int nRequestID) = 0;
    virtual int ReqTransfer3(CZEBReqTransferField* p, int nRequestID) = 0;
    virtual int ReqTransfer4(CZEBReqTransferField* p, int nRequestID) = 0;
    virtual int ReqQueryAccount(CZEBReqQueryAccountField* p, int nRequestID) = 0;
    virtual int ReqReserveOpenAccountTpd(CZEBReqReserveOpenAccountTpdField* p, int nRequestID) = 0;
    virtual int ReqSecuritiesDepositInterest(CZEBReqSecuritiesDepositInterestField* p, int nRequestID) = 0;
    virtual int ReqInputInternalTransfer(CZEBInputInternalTransferField* p, int nRequestID) = 0;

protected:
    // Protected: ending an object goes through the interface's own methods, not delete on this
    // pointer.
    ~CQuarnWevoUserApi() {}
};

#endif
