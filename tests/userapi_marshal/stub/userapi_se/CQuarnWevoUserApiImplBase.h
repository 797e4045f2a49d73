#ifndef KQ_TESTS_USERAPI_MARSHAL_STUB_CQUARNWEVOUSERAPIIMPLBASE_H
#define KQ_TESTS_USERAPI_MARSHAL_STUB_CQUARNWEVOUSERAPIIMPLBASE_H

// A test double of the engine's base class, with the members the generated
// request methods and dispatcher use. It has no sessions: the send
// operations keep a copy of the finished request package and return a result
// the test chooses, and the engine's handlers record what reached them.
// Only the tests of this folder use it; their build renames this class and
// the generated CQuarnWevoUserApiImpl, so the double never meets the real
// engine at link time.

#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/CUserRequestPath.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CQuarnWevoUserApiImplBase : public CQuarnWevoUserApi
{
public:
    CQuarnWevoUserApiImplBase();

    // The engine's slots: nothing happens in the double.
    void Release() override {}
    void Init() override {}
    int Join() override { return 0; }
    const char* GetTradingDay() override { return "19800100"; }
    void RegisterFront(char*) override {}
    void RegisterNameServer(char*) override {}
    void RegisterFensUserInfo(CZEBFensUserInfoField*) override {}
    void RegisterSpi(CQuarnWevoUserSpi* pSpi) override { m_pSpi.store(pSpi); }
    int SubscribeMarketData(char*[], int) override { return 0; }
    int UnsubscribeMarketData(char*[], int) override { return 0; }
    int SubscribeSpecificInstrument(char*[], int) override { return 0; }
    int UnsubscribeSpecificInstrument(char*[], int) override { return 0; }
    int SubscribeMarketDataByExchange(CZEBExchangeField*, int) override { return 0; }
    int UnsubscribeMarketDataByExchange(CZEBExchangeField*, int) override { return 0; }
    void SubscribePrivateTopic(int) override {}
    void SubscribePublicTopic(int) override {}
    int SubmitUserSystemInfo(CZEBUserSystemInfoField*) override { return 0; }
    int ReqAuthenticate(CZEBReqAuthenticateField*, int) override { return 0; }
    int ReqUserLogin(CZEBReqUserLoginField*, int) override { return 0; }
    int ReqUserPasswordUpdate(CZEBUserPasswordUpdateField*, int) override { return 0; }
    int ReqTradingAccountPasswordUpdate(CZEBTradingAccountPasswordUpdateField*, int) override { return 0; }
    int ReqTransfer3(CZEBReqTransferField*, int) override { return 0; }
    int ReqTransfer4(CZEBReqTransferField*, int) override { return 0; }
    int ReqQueryAccount(CZEBReqQueryAccountField*, int) override { return 0; }
    int ReqReserveOpenAccountTpd(CZEBReqReserveOpenAccountTpdField*, int) override { return 0; }
    int ReqSecuritiesDepositInterest(CZEBReqSecuritiesDepositInterestField*, int) override { return 0; }
    int ReqInputInternalTransfer(CZEBInputInternalTransferField*, int) override { return 0; }

    virtual void HandleRspAuthenticate(CWEVOPackage* pPackage);            // 425
    virtual void HandleRspUserPasswordUpdate(CWEVOPackage* pPackage);      // 426
    virtual void DispatchResponse(CWEVOPackage* pPackage, int nTopic) = 0; // 427
    virtual void HandleRspUserLogin(CWEVOPackage* pPackage);               // 428
    virtual void GetLocalMacAddress(char* pszMac);                         // 429

    // What the double saw, for the tests.
    struct TSent
    {
        int nFlow;              // 1 dialog, 4 query
        std::vector<char> Wire; // the finished package, header included
    };
    std::vector<TSent> m_Sent;
    int m_nSendResult = 0;                   // what the send operations return
    bool m_bRefuseQueries = false;           // query refused before finishing (-2)
    std::vector<std::string> m_EngineCalls;  // "name tid topic"
    std::vector<std::vector<char>> m_Stored; // records given to StoreDepthMarketData
    uint32_t RequestPackageTID() const { return m_RequestPackage.GetTID(); }
    uint32_t RequestPackageRequestID() const { return m_RequestPackage.GetRequestID(); }
    int m_nSendCalls = 0; // calls of the send operations
    int m_nWipes = 0;     // request package wipes outside the sends

protected:
    CQuarnWevoUserSpi* GetSpi() { return m_pSpi.load(); }
    void HandleRtnDissemination(CWEVOPackage* pPackage, int nTopic);
    void MergeDepthMarketData(CWEVOPackage* pPackage, int nTopic);
    void StoreDepthMarketData(CZEBDepthMarketDataField* pField);
    // As the engine's: the package prepared, built, then finished to the
    // flow. A refused build counts a wipe (m_nWipes); the package is left
    // as it is, for the tests to read.
    template <class TBuild>
    int SendRequest(CUserRequestPath::ETarget target, uint32_t tid, int requestId, TBuild&& build)
    {
        m_RequestPackage.PreparePackage(tid, WEVO_CHAIN_LAST, WEVO_VERSION);
        m_RequestPackage.SetRequestID(static_cast<uint32_t>(requestId));
        if (!build(&m_RequestPackage)) {
            ++m_nWipes;
            return -1;
        }
        return target == CUserRequestPath::TO_QUERY_FLOW ? SendQueryRequest() : SendDialogRequest();
    }

    CWEVOPackage m_RequestPackage;

private:
    int SendDialogRequest();
    int SendQueryRequest();
    int Finish(int nFlow);
    void Note(const char* name, CWEVOPackage* pPackage, int nTopic);

    std::atomic<CQuarnWevoUserSpi*> m_pSpi{nullptr};
};

#endif
