#ifndef KQ_USERAPI_SE_CQUARNWEVOUSERAPIIMPLBASE_H
#define KQ_USERAPI_SE_CQUARNWEVOUSERAPIIMPLBASE_H

#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"

#include "ZEBFieldStructs.h"
#include "platform/CMutex.h"
#include "nsprotocol/CNsSessionFactory.h"
#include "userapi_se/md/CMarketDataOwner.h"
#include "userapi_se/md/CDepthMarketDataBook.h"
#include "userapi_se/md/CMarketDataReceivers.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSessionCallback.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "platform/SocketApi.h"

class CFieldDescribe;
class CMonotonicClock;
class CMulticastMDUserApiImplBase;
class CUdpMDUserApiImplBase;
class CQuarnUserFlow;
class CQuarnWevoUserDialogFlow;
class CQuarnWevoUserSubscriber;
class CSelectReactor;
class CWEVOSession;

// The user API object: one connection to a trading system. Holds the
// reactor on which networking and callbacks run, the session factory (which
// can learn its fronts from name servers), the
// request package and request flows, the topic subscribers with their local
// flow files, the trading day and the keys of the API handshake.
// Thread: slots on application threads, session callbacks on its reactor; shared members under their mutex.
class CQuarnWevoUserApiImplBase : public CQuarnWevoUserApi,
                                  public CNsSessionFactory,
                                  public CWEVOSessionCallback,
                                  public CMarketDataOwner
{
public:
    // The object takes the reactor and deletes it in Release.
    CQuarnWevoUserApiImplBase(const char* flowPath, CSelectReactor* reactor, bool udp, bool multicast);

    // Slots of the user API.
    void Release() override;
    void Init() override;
    int Join() override;
    const char* GetTradingDay() override;
    void RegisterFront(char* pszFrontAddress) override;
    void RegisterNameServer(char* pszNsAddress) override;
    void RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo) override;
    void RegisterSpi(CQuarnWevoUserSpi* pSpi) override;
    // Market-data subscription: not available in this build (-1).
    int SubscribeMarketData(char* ppInstrumentID[], int nCount) override;
    int UnsubscribeMarketData(char* ppInstrumentID[], int nCount) override;
    int SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) override;
    int UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) override;
    int SubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount) override;
    int UnsubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount) override;
    void SubscribePrivateTopic(int nResumeType) override;
    void SubscribePublicTopic(int nResumeType) override;
    int SubmitUserSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo) override;
    int ReqAuthenticate(CZEBReqAuthenticateField* pReqAuthenticate, int nRequestID) override;
    int ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID) override;
    int ReqUserPasswordUpdate(CZEBUserPasswordUpdateField* pField, int nRequestID) override;
    int ReqTradingAccountPasswordUpdate(CZEBTradingAccountPasswordUpdateField* pField, int nRequestID) override;
    int ReqTransfer3(CZEBReqTransferField* pField, int nRequestID) override;
    int ReqTransfer4(CZEBReqTransferField* pField, int nRequestID) override;
    int ReqQueryAccount(CZEBReqQueryAccountField* pField, int nRequestID) override;
    int ReqReserveOpenAccountTpd(CZEBReqReserveOpenAccountTpdField* pField, int nRequestID) override;
    int ReqSecuritiesDepositInterest(CZEBReqSecuritiesDepositInterestField* pField, int nRequestID) override;
    int ReqInputInternalTransfer(CZEBInputInternalTransferField* pField, int nRequestID) override;

    // The engine's own slots, after those of the user API.
    virtual void HandleRspAuthenticate(CWEVOPackage* pPackage);
    virtual void HandleRspUserPasswordUpdate(CWEVOPackage* pPackage);
    virtual void DispatchResponse(CWEVOPackage* pPackage, int nTopic) = 0;
    virtual void HandleRspUserLogin(CWEVOPackage* pPackage);
    // The MAC text of the adapter that carries the current session; 0 when
    // found, -1 otherwise (the buffer then holds the last adapter's MAC).
    virtual int GetLocalMacAddress(char* pszMac);

    // A front learnt from a name server: registered as by slot 4.
    void RegisterFront(const char* address) override;

    // Session factory and session callbacks (reactor thread).
    CSession* CreateSession(CChannel* channel, int flag) override;
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int eventId, int param) override;
    int HandlePackage(CWEVOPackage* package, CWEVOSession* session) override;

    // Why a flow file of the flow path could not be opened; empty when all
    // were. An object with a failure is released unused.
    const std::string& GetFlowFailure() const { return m_FlowFailure; }

    // Test settings, before Init: the clock of the query throttle and the
    // heartbeat time-out of new sessions (default 120 seconds).
    void SetThrottleClock(CMonotonicClock* clock);
    void SetSessionHeartbeatTimeout(uint32_t seconds) { m_nHeartbeatTimeout = seconds; }
    CSelectReactor* GetApiReactor() const { return m_pReactor; }

    // What the market-data receivers use (CMarketDataOwner).
    CDepthMarketDataBook* GetDepthMarketDataBook() override { return &m_DepthMarketData; }
    CQuarnWevoUserSpi* GetMarketDataSpi() override { return GetSpi(); }
    void ReqMulticastGroupInfo(const CZEBMulticastGroupInfoField* pGroupInfo) override;
    // The receivers of a UDP or multicast API object (null otherwise).
    CUdpMDUserApiImplBase* GetUdpReceiver() const { return m_Receivers.GetUdpReceiver(); }
    CMulticastMDUserApiImplBase* GetMulticastReceiver() const { return m_Receivers.GetMulticastReceiver(); }

protected:
    ~CQuarnWevoUserApiImplBase() override;

    // The current callback object, or null.
    CQuarnWevoUserSpi* GetSpi() { return m_pSpi.load(std::memory_order_acquire); }
    void HandleRtnDissemination(CWEVOPackage* pPackage, int nTopic);
    void MergeDepthMarketData(CWEVOPackage* pPackage, int nTopic);
    void StoreDepthMarketData(CZEBDepthMarketDataField* pField);
    // Finish the request package and append it to a request flow. Called
    // with the request mutex held. 0, -1 (no session or flow full), and for
    // queries -2/-3 from the throttle. The package is wiped afterwards.
    int SendDialogRequest();
    int SendQueryRequest();
    // Zeroes what the last request wrote into the request package's buffer
    // (request mutex held): once a request has been handed on or refused,
    // the package keeps nothing of it, passwords included.
    void WipeRequestPackage();

    CWEVOPackage m_RequestPackage;
    CMutex m_RequestMutex;

private:
    // Market data: the subscription packages.
    // Whether the caller runs on a thread that makes callbacks: the API
    // reactor, the connect thread or a receiver's reactor.
    bool IsCallbackThread() const;
    int SendSubscription(uint32_t tid, char* ppInstrumentID[], int nCount);
    int SendExchangeSubscription(uint32_t tid, CZEBExchangeField* pExchanges, int nCount);

    // Under the request mutex: appends the request package to the flow and,
    // on a verified session whose sending side is free, sends it at once.
    int AppendRequest(CQuarnWevoUserDialogFlow* flow);
    // Sends the request package on the current session; false without one.
    bool SendOnSession();
    void ReqApiHandshake();
    void HandleRspApiHandshake(CWEVOPackage* pPackage);
    void ReqVerifyApiKey(CZEBReqVerifyApiKeyField* pField);
    void HandleRspVerifyApiKey(CWEVOPackage* pPackage);
    void HandleLoginResponse(CWEVOPackage* pPackage);
    void ReportHandshakeError(const char* message, int requestId);
    // At a lost session (request mutex held): the request identifiers of
    // every accepted request that the session did not write whole, taken
    // out of its flows, in the order accepted (dialog, then query).
    void CollectUnsentRequests(CSession* session, std::vector<uint32_t>* requestIds);
    // Each of them to OnRspError, once (without the request mutex).
    void ReportUnsentRequests(const std::vector<uint32_t>& requestIds);
    void SubscribeTopic(uint16_t topic, CQuarnUserFlow** flow, const char* flowName, int resumeType);
    // Whether a package of this series that no subscribe end point took
    // belongs to a topic the object subscribes: one subscribed after the
    // session was built, which the session does not follow and its login
    // did not name. Such a package is dropped, neither delivered nor
    // counted: delivered, it would be counted nowhere, and the next login,
    // which names the topic, would resume from before it and bring it
    // again. Reactor thread.
    bool IsUnfollowedTopic(uint16_t series);
    // The local flow of a subscribed topic (subscriber map's mutex held).
    CQuarnUserFlow* GetTopicFlow(uint16_t topic) const;
    // Whether the current session verified the session secret (request
    // mutex held): the condition for sending any protected password.
    bool IsKeyVerified() const;
    // Protects one 41-byte password member under the session secret.
    void ProtectPassword(char* member);
    int SendPasswordPair(uint32_t tid, const void* field, size_t size, int nRequestID, bool protect, size_t firstOffset,
                         size_t secondOffset, const CFieldDescribe* describe);
    void WipeSecrets();
    // The response frame: every row of the package's structure to the
    // callback (is-last on the last row of a last package), or one call
    // without a row when none is delivered.
    template <class TField>
    void DeliverRows(CWEVOPackage* pPackage, const CFieldDescribe* pDescribe,
                     void (CQuarnWevoUserSpi::*pCallback)(TField*, CZEBRspInfoField*, int, bool));

    std::atomic<CQuarnWevoUserSpi*> m_pSpi;
    // Guards the subscriber map (changed on the caller's threads, read on
    // the reactor thread).
    CMutex m_SubscriberMutex;
    std::map<uint16_t, CQuarnWevoUserSubscriber*> m_mapSubscriber;
    // The topics subscribed on the session built last (guarded by the
    // subscriber map's mutex): the only ones its login may name.
    std::set<uint16_t> m_SessionTopics;
    CSelectReactor* m_pReactor;
    // Request flows: guarded by the request mutex.
    CQuarnWevoUserDialogFlow* m_pDialogReqFlow;
    CQuarnWevoUserDialogFlow* m_pQueryReqFlow;
    CQuarnUserFlow* m_pDialogRspFlow;
    CQuarnUserFlow* m_pQueryRspFlow;
    CQuarnUserFlow* m_pPrivateFlow;
    CQuarnUserFlow* m_pPublicFlow;
    CQuarnUserFlow* m_pTradingDayFlow;
    char m_szTradingDay[9];
    std::atomic<uint32_t> m_nSessionID;
    // The session whose key verification succeeded (0: none), and the one
    // whose verification was sent.
    uint32_t m_nVerifiedSessionID;
    uint32_t m_nVerifyingSessionID;
    // The local address of the current session's socket, taken on the
    // reactor thread when it came up (guarded by the request mutex).
    sockaddr_storage m_LocalAddress;
    bool m_bHaveLocalAddress;
    std::string m_FlowPath;
    std::string m_FlowFailure;
    CMonotonicClock* m_pThrottleClock;
    uint32_t m_nHeartbeatTimeout;
    // Secrets: guarded by the request mutex, wiped on release.
    char m_szAuthCode[17];
    // The login being built: wiped as soon as its package is (it holds the
    // password's clear bytes behind the protected block).
    CZEBReqUserLoginField m_LoginRecord;
    int m_nSecretLen;
    unsigned char m_Secret[32];
    char m_szCryptoKeyVersion[31];
    std::atomic<int> m_nFrontVersion;
    std::atomic<bool> m_bInitDone;
    // Depth market data of the current session; the book's own mutex is
    // never awaited while the request mutex is held.
    CDepthMarketDataBook m_DepthMarketData;
    // Created with the first front on a UDP (or UDP and multicast) object;
    // released before the sessions (they call back and use the book).
    CMarketDataReceivers m_Receivers;
};

#endif
