#ifndef KQ_USERAPI_SE_CQUARNWEVOUSERAPIIMPLBASE_H
#define KQ_USERAPI_SE_CQUARNWEVOUSERAPIIMPLBASE_H

#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"

#include "ZEBFieldStructs.h"
#include "nsprotocol/CNsSessionFactory.h"
#include "platform/CTestHook.h"
#include "userapi_se/md/CMarketDataOwner.h"
#include "userapi_se/md/CDepthMarketDataBook.h"
#include "userapi_se/md/CMarketDataReceivers.h"
#include "userapi_se/CApiHandshake.h"
#include "userapi_se/CPasswordProtection.h"
#include "userapi_se/CTopicSubscriptions.h"
#include "userapi_se/CUserLogin.h"
#include "userapi_se/CUserRequestPath.h"
#include "userapi_se/CUserSessionWiring.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSessionCallback.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

class CMonotonicClock;
class CMulticastMDUserApiImplBase;
class CUdpMDUserApiImplBase;
class CSelectReactor;
class CWEVOSession;

// The engine's timer that looks at the flow files, and its period.
const int TIMER_FLOW_FILES = 110;
const int kFlowFileLookMs = 1000;

// The user API object: one connection to a trading system. Holds the
// reactor on which networking and callbacks run and the session factory
// (which can learn its fronts from name servers), and owns one collaborator
// per concern: the topics it follows (CTopicSubscriptions), the request
// path (CUserRequestPath), the secrets (CPasswordProtection), the API
// handshake (CApiHandshake) and the user's authentication and login
// (CUserLogin). The session callbacks and market data stay here.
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
    // Market-data subscription: each list goes to the current session at
    // once, in as many packages as it needs; -1 without a session, or when
    // IsSendableList refuses the list (a negative count, a null list with a
    // positive count, a null entry, a name that does not fit its field with
    // its NUL): a refused list is neither sent nor given to the multicast
    // receiver. A multicast receiver's filter takes the instrument and
    // exchange lists of the market data once they are sent (a call refused
    // for want of a session leaves it as it was).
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
    // The counts of the packages a read delivered are written to the flow
    // files.
    void OnReadHandled(CWEVOSession* session) override;
    // Every second the flow files are looked at (TIMER_FLOW_FILES); other
    // timers go to the factory.
    void OnTimer(int timerId) override;

    // Why a flow file of the flow path could not be opened; empty when all
    // were. An object with a failure is released unused.
    const std::string& GetFlowFailure() const { return m_Topics.GetFlowFailure(); }

    // Test setting, before Init: the clock of the query throttle.
    void SetThrottleClock(CMonotonicClock* clock);
    // Test hooks (CTestHook), set before Init; a test holds the thread at
    // the step. Init, once it has marked the object started, before it
    // starts the reactor thread:
    void SetBeforeReactorStarts(std::function<void()> step) { m_BeforeReactorStarts.Set(std::move(step)); }
    // Join on the caller's thread, once it has counted itself as a caller
    // of Join, before anything else of it (whether Init was called first):
    void SetBeforeJoinChecksInit(std::function<void()> step) { m_BeforeJoinChecksInit.Set(std::move(step)); }
    // Release, once the reactor thread has ended, just before it waits for
    // the callers still inside Join, outside every lock:
    void SetBeforeReleaseWaitsForJoin(std::function<void()> step) { m_BeforeReleaseWaitsForJoin.Set(std::move(step)); }
    // Each request with a password pair on the caller's thread, in the
    // request path just before it takes the request mutex, before whether
    // the passwords are protected is decided:
    void SetBeforePasswordRequest(std::function<void()> step) { m_Requests.SetBeforeProtectedSend(std::move(step)); }
    // Each market-data subscription call on the caller's thread once its
    // list is sent whole and before the multicast receiver's filter
    // changes, under the request mutex:
    void SetBeforeSubscriptionFilterChanges(std::function<void()> step)
    {
        m_BeforeSubscriptionFilterChanges.Set(std::move(step));
    }
    CSelectReactor* GetApiReactor() const { return m_pReactor; }
    // Benchmark setting, before the topics are subscribed: the counts are
    // kept in memory only, the flow files let go.
    void KeepCountsInMemoryOnly() { m_Topics.KeepCountsInMemoryOnly(); }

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
    // The request methods' way to the front (CUserRequestPath::Send): one
    // request built and handed on under the request mutex.
    template <class TBuild>
    int SendRequest(CUserRequestPath::ETarget target, uint32_t tid, int requestId, TBuild&& build)
    {
        return m_Requests.Send(target, tid, requestId, std::forward<TBuild>(build));
    }
    // For the tests that read what the senders write (CUserRequestPath::Inspect).
    template <class TLook>
    auto InspectRequests(TLook&& look) -> decltype(look(static_cast<const CWEVOPackage*>(nullptr)))
    {
        return m_Requests.Inspect(std::forward<TLook>(look));
    }

private:
    // Market data: the subscription packages.
    // Whether the caller runs on a thread that makes callbacks: the API
    // reactor, the connect thread or a receiver's reactor.
    bool IsCallbackThread() const;
    // What a list sent whole does to the multicast receiver's filter.
    enum EFilterChange
    {
        FILTER_UNCHANGED,
        FILTER_ON,
        FILTER_OFF
    };
    // Write a list the calling facade call checked (IsSendableList); once
    // it is sent, change the filter, under the same hold of the request
    // mutex.
    int SendSubscription(uint32_t tid, char* ppInstrumentID[], int nCount, EFilterChange change);
    int SendExchangeSubscription(uint32_t tid, CZEBExchangeField* pExchanges, int nCount, EFilterChange change);
    // write(package, send) sends the list; once it is sent whole (0),
    // filter(receiver) changes the multicast receiver's filter, if there is
    // a receiver, under the same hold of the request mutex.
    template <class TWrite, class TFilter>
    int SendListThenFilter(TWrite&& write, TFilter&& filter);

    std::atomic<CQuarnWevoUserSpi*> m_pSpi;
    CSelectReactor* m_pReactor;
    CUserSessionWiring m_Wiring;
    // The collaborators, in the order they are made (each uses those before
    // it). Members, not allocations: the object's bytes hold all of them.
    CTopicSubscriptions m_Topics;
    CUserRequestPath m_Requests;
    CPasswordProtection m_Protection;
    CApiHandshake m_Handshake;
    CUserLogin m_Login;
    // Set first thing by Init (a second Init does nothing).
    std::atomic<bool> m_bInitDone;
    // Set once Init has started the reactor thread (or failed to): a Join
    // that comes while Init runs waits for it (m_initChanged), so that it
    // finds the thread to wait for. A leaf, held only over the flag.
    std::mutex m_initMutex;
    std::condition_variable m_initChanged;
    bool m_bReactorStarted;
    // The callers inside Join: each counts itself first thing, and Release
    // frees nothing before the count is back to 0 (m_joinChanged), so a
    // Join that has begun never meets a freed object. A leaf, held only
    // over the count.
    std::mutex m_joinMutex;
    std::condition_variable m_joinChanged;
    int m_nJoinCallers;
    // Depth market data of the current session; the book's own mutex is
    // never awaited while the request mutex is held.
    CDepthMarketDataBook m_DepthMarketData;
    // Created with the first front on a UDP (or UDP and multicast) object;
    // released before the sessions (they call back and use the book).
    CMarketDataReceivers m_Receivers;
    // The test hooks (set before Init, then only run).
    CTestHook m_BeforeReactorStarts;
    CTestHook m_BeforeJoinChecksInit;
    CTestHook m_BeforeReleaseWaitsForJoin;
    CTestHook m_BeforeSubscriptionFilterChanges;
};

#endif
