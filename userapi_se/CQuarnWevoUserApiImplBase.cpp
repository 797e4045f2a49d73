#include "userapi_se/CQuarnWevoUserApiImplBase.h"

#include "channelprotocol/CSession.h"
#include "platform/FatalError.h"
#include "event/CSelectReactor.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "network/AddressDiagnostic.h"
#include "network/CAPIConnecterManager.h"
#include "network/CChannel.h"
#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "platform/SocketApi.h"
#include "userapi_se/md/CMulticastMDUserApiImplBase.h"
#include "userapi_se/netif/LocalMacAddress.h"
#include "userapi_se/UserMessageTids.h"
#include "userapi_se/CheckUserSystemInfo.h"
#include "userapi_se/CopyText.h"
#include "userapi_se/md/MarketDataSubscription.h"
#include "wevoprotocol/CWEVOSession.h"
#include "xmpprotocol/CXMPProtocol.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#define KQ_SOURCE_FILE "..\\..\\source\\userapi_se\\QuarnWevoUserApiImplBase"

namespace {

const int kSystemInfoRequestId = 1000;

} // namespace

CQuarnWevoUserApiImplBase::CQuarnWevoUserApiImplBase(const char* flowPath, CSelectReactor* reactor, bool udp,
                                                     bool multicast)
    : CNsSessionFactory(reactor, 1), m_pSpi(nullptr), m_pReactor(reactor), m_Wiring(reactor), m_Topics(flowPath, this),
      m_Requests(this, &m_Topics), m_Handshake(&m_Requests, &m_Protection, this, &m_pSpi),
      m_Login(this, &m_Requests, &m_Protection, &m_Topics, &m_pSpi), m_bInitDone(false), m_bReactorStarted(false),
      m_nJoinCallers(0), m_Receivers(this, udp, multicast)
{
    m_Login.SetTradingDay(m_Topics.GetTradingDayPhase());
}

CQuarnWevoUserApiImplBase::~CQuarnWevoUserApiImplBase()
{
    // The collaborators go after the factory has stopped, each wiping its
    // own secrets.
    CNsSessionFactory::Stop();
}

void CQuarnWevoUserApiImplBase::SetThrottleClock(CMonotonicClock* clock)
{
    m_Topics.SetThrottleClock(clock);
}

// ---- object: creation, registration, threads ----

void CQuarnWevoUserApiImplBase::Release()
{
    if (IsCallbackThread())
        REPORT_DESIGN_ERROR("Release called from a callback of the API object");
    // A connect round in progress is abandoned, not waited for.
    StopConnectThread();
    if (m_bInitDone.load()) {
        m_pReactor->Stop(255);
        m_pReactor->Join();
    }
    // The reactor thread has ended, so every Join returns: the object
    // stays until the last caller is out of it.
    m_BeforeReleaseWaitsForJoin.Run();
    {
        std::unique_lock<std::mutex> lock(m_joinMutex);
        m_joinChanged.wait(lock, [this] { return m_nJoinCallers == 0; });
    }
    // The receivers use the sessions (and call back): gone before them.
    m_Receivers.Release();
    // The sessions go without a disconnection and without any callback.
    while (m_mapSession.GetCount() > 0) {
        CHashMap<uint32_t, CSession*>::iterator it = m_mapSession.Begin();
        CSession* session = it.Value();
        m_mapSession.Erase(it.Key());
        delete session;
    }
    CSelectReactor* reactor = m_pReactor;
    delete this;
    delete reactor;
}

void CQuarnWevoUserApiImplBase::Init()
{
    if (m_bInitDone.exchange(true))
        return;
    // Nothing to connect to: said once, the object starts all the same.
    if (GetFrontConnecter()->GetFrontCount() == 0 && !IsNameServerMode()) {
        std::string line = "Init: no front or name server is registered, so nothing is connected (expected "
                           "RegisterFront or RegisterNameServer before Init with " +
                           CServiceName::FrontForms(CNetworkFactory::GetHead()) + ")\n";
        fputs(line.c_str(), stderr);
        fflush(stderr);
    }
    // A flow file another process cut, deleted or replaced is put right
    // within a second, even while nothing arrives.
    SetTimer(TIMER_FLOW_FILES, kFlowFileLookMs);
    m_BeforeReactorStarts.Run();
    m_pReactor->Create();
    {
        std::lock_guard<std::mutex> guard(m_initMutex);
        m_bReactorStarted = true;
    }
    m_initChanged.notify_all();
    CNsSessionFactory::Start();
    m_Receivers.Start();
}

int CQuarnWevoUserApiImplBase::Join()
{
    // Counted before anything else, and uncounted as the last step: a
    // Release on another thread waits for this caller to be out.
    struct CJoinCaller
    {
        CQuarnWevoUserApiImplBase* pApi;
        explicit CJoinCaller(CQuarnWevoUserApiImplBase* api) : pApi(api)
        {
            std::lock_guard<std::mutex> lock(pApi->m_joinMutex);
            pApi->m_nJoinCallers++;
        }
        ~CJoinCaller()
        {
            // Notified under the lock: once it is let go, Release may free
            // the object, and nothing of it is touched after.
            std::lock_guard<std::mutex> lock(pApi->m_joinMutex);
            pApi->m_nJoinCallers--;
            pApi->m_joinChanged.notify_all();
        }
    } caller(this);
    m_BeforeJoinChecksInit.Run();
    if (!m_bInitDone.load())
        return 1;
    if (IsCallbackThread())
        REPORT_DESIGN_ERROR("Join called from a callback of the API object");
    {
        // An Init on another thread may not have started the reactor thread
        // yet: there would be nothing to wait for.
        std::unique_lock<std::mutex> lock(m_initMutex);
        m_initChanged.wait(lock, [this] { return m_bReactorStarted; });
    }
    m_pReactor->Join();
    return 0;
}

const char* CQuarnWevoUserApiImplBase::GetTradingDay()
{
    return m_Login.GetTradingDay();
}

void CQuarnWevoUserApiImplBase::RegisterFront(char* pszFrontAddress)
{
    if (pszFrontAddress == nullptr)
        return;
    // Judged here, once: an address no transport of this library can
    // connect ends the process now rather than at a connection.
    CServiceName::RequireFront(pszFrontAddress, CNetworkFactory::GetHead());
    CAPISessionFactory::RegisterFront(pszFrontAddress);
    m_Receivers.AddFront(pszFrontAddress);
}

void CQuarnWevoUserApiImplBase::RegisterFront(const char* address)
{
    // From a name server's reply: one it names that this library cannot
    // connect is skipped, never fatal.
    std::string problem = CServiceName::FrontProblem(address, CNetworkFactory::GetHead());
    if (!problem.empty()) {
        PrintAddressDiagnostic(("Skipped front " + CServiceName::PrintableLocation(address) + " named by").c_str(),
                               "a name server", problem);
        return;
    }
    RegisterFront(const_cast<char*>(address));
}

void CQuarnWevoUserApiImplBase::RegisterNameServer(char* pszNsAddress)
{
    if (pszNsAddress == nullptr)
        return;
    CServiceName::RequireFront(pszNsAddress, CNetworkFactory::GetHead());
    CNsSessionFactory::RegisterNameServer(pszNsAddress);
}

void CQuarnWevoUserApiImplBase::RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo)
{
    if (pFensUserInfo == nullptr)
        return;
    // The bytes sent to a name server: every text cut to its width less
    // one and terminated, whatever the caller left in the last byte.
    CZEBFensUserInfoField request;
    static_assert(sizeof(request) == 28, "name-server request size");
    memset(&request, 0, sizeof(request));
    CopyText(request.BrokerID, pFensUserInfo->BrokerID, 10);
    CopyText(request.UserID, pFensUserInfo->UserID, 15);
    request.LoginMode = pFensUserInfo->LoginMode;
    SetNameServerRequest(&request, sizeof(request));
}

void CQuarnWevoUserApiImplBase::RegisterSpi(CQuarnWevoUserSpi* pSpi)
{
    m_pSpi.store(pSpi, std::memory_order_release);
}

int CQuarnWevoUserApiImplBase::SubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    if (!IsSendableList(ppInstrumentID, nCount))
        return -1;
    return SendSubscription(TID_SubscribeMarketData, ppInstrumentID, nCount, FILTER_ON);
}

int CQuarnWevoUserApiImplBase::UnsubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    if (!IsSendableList(ppInstrumentID, nCount))
        return -1;
    return SendSubscription(TID_UnsubscribeMarketData, ppInstrumentID, nCount, FILTER_OFF);
}

int CQuarnWevoUserApiImplBase::SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount)
{
    if (!IsSendableList(ppInstrumentID, nCount))
        return -1;
    return SendSubscription(TID_SubscribeSpecificInstrument, ppInstrumentID, nCount, FILTER_UNCHANGED);
}

int CQuarnWevoUserApiImplBase::UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount)
{
    if (!IsSendableList(ppInstrumentID, nCount))
        return -1;
    return SendSubscription(TID_UnsubscribeSpecificInstrument, ppInstrumentID, nCount, FILTER_UNCHANGED);
}

int CQuarnWevoUserApiImplBase::SubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount)
{
    if (!IsSendableList(pExchanges, nCount))
        return -1;
    return SendExchangeSubscription(TID_SubscribeMarketDataByExchange, pExchanges, nCount, FILTER_ON);
}

int CQuarnWevoUserApiImplBase::UnsubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount)
{
    if (!IsSendableList(pExchanges, nCount))
        return -1;
    return SendExchangeSubscription(TID_UnsubscribeMarketDataByExchange, pExchanges, nCount, FILTER_OFF);
}

void CQuarnWevoUserApiImplBase::SubscribePrivateTopic(int nResumeType)
{
    m_Topics.SubscribePrivate(nResumeType);
}

void CQuarnWevoUserApiImplBase::SubscribePublicTopic(int nResumeType)
{
    m_Topics.SubscribePublic(nResumeType);
}

// ---- sessions ----

CSession* CQuarnWevoUserApiImplBase::CreateSession(CChannel* channel, int)
{
    CUserSessionWiring::TWiredSession wired = m_Wiring.Wire(channel, m_Topics.FollowOn(), this);
    // Published before any request can reach them.
    m_Requests.ReplaceFlows(wired.dialog, wired.query);
    return wired.session;
}

void CQuarnWevoUserApiImplBase::OnSessionConnected(CSession* session)
{
    m_Topics.ResetThrottles();
    // The local address of the session's socket, taken here on the reactor
    // thread, which alone closes the socket: a caller's thread that read
    // the descriptor could meet it closed or already reused.
    sockaddr_storage local;
    memset(&local, 0, sizeof(local));
    socklen_t length = sizeof(local);
    int fd = session->GetChannel() != nullptr ? session->GetChannel()->GetId() : 0;
    bool haveLocal = fd > 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    // The request methods find the session in the session map.
    m_Requests.BeginSession(session->GetSessionID(), haveLocal ? &local : nullptr,
                            [&] { CNsSessionFactory::OnSessionConnected(session); });
    m_Handshake.Request();
}

void CQuarnWevoUserApiImplBase::OnSessionDisconnected(CSession* session, int reason)
{
    // A read cut short by the loss delivered packages that are counted;
    // every count is written, whatever another process wrote in place.
    m_Topics.WriteCounts();
    // A session lost before the application heard of it (it never verified
    // its key: the front dropped it during the handshake) is not reported
    // lost either.
    bool reported = m_Handshake.TakeReported(session->GetSessionID());
    // Every accepted request that did not reach the channel whole is
    // reported below and goes with the flows: it is never sent later.
    // Requests now get -1.
    std::vector<uint32_t> unsent;
    m_Requests.EndSession(session, &unsent, [&] {
        printf("CQuarnWevoUserApiImplBase::OnSessionDisconnected[%p][%5d][%5d]\n", static_cast<void*>(session),
               static_cast<int>(session->GetSessionID()), reason);
        fflush(stdout);
        CNsSessionFactory::OnSessionDisconnected(session, reason);
        m_Handshake.Reset();
        m_Login.ResetFrontVersion();
        m_Receivers.OnSessionLost();
    });
    // Called without the request mutex: a request made from inside the
    // callbacks sees no flow and returns -1.
    if (CQuarnWevoUserSpi* spi = reported ? GetSpi() : nullptr)
        spi->OnFrontDisconnected(reason);
    CUserRequestPath::ReportUnsentRequests(m_pSpi, unsent);
    // The storage restarts empty with the next session.
    m_DepthMarketData.Clear();
}

void CQuarnWevoUserApiImplBase::OnSessionWarning(CSession*, int eventId, int param)
{
    if (eventId != EVENT_HEARTBEAT_WARNING)
        return;
    if (CQuarnWevoUserSpi* spi = GetSpi())
        spi->OnHeartBeatWarning(param);
}

int CQuarnWevoUserApiImplBase::HandlePackage(CWEVOPackage* package, CWEVOSession* session)
{
    if (m_Topics.IsUnfollowedTopic(package->GetSequenceSeries()))
        return 0;
    // Depth updates are nearly every package a market-data session
    // receives: merged straight away, ahead of the search over the other
    // TIDs and without the trip through the generated dispatcher (whose
    // route for them ends in the same call).
    const uint32_t tid = package->GetTID();
    if (tid == TID_RtnDepthMarketDataUpdate) {
        MergeDepthMarketData(package, 0);
        return 0;
    }
    switch (tid) {
    case TID_RspUserLogin:
        if (m_Login.HandleLoginResponse(package))
            DispatchResponse(package, 0);
        break;
    case TID_RspApiHandshake:
        m_Handshake.HandleRspApiHandshake(package);
        DispatchResponse(package, 0);
        break;
    case TID_RspVerifyApiKey:
        m_Handshake.HandleRspVerifyApiKey(package);
        DispatchResponse(package, 0);
        break;
    case TID_MulticastGroupInfo:
        // Only a multicast receiver takes it, and only with its structure.
        if (CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver()) {
            CZEBMulticastGroupInfoField group;
            memset(&group, 0, sizeof(group));
            if (package->GetSingleField(&g_CZEBMulticastGroupInfoFieldDescribe, &group) > 0)
                multicast->SetGroupInfo(&group, session != nullptr ? session->GetChannel() : nullptr);
        }
        break;
    case TID_RtnDepthMarketData:
        DispatchResponse(package, static_cast<int>(package->GetRequestID()));
        break;
    default:
        DispatchResponse(package, 0);
        break;
    }
    return 0;
}

void CQuarnWevoUserApiImplBase::OnReadHandled(CWEVOSession*)
{
    m_Topics.SaveCounts();
}

void CQuarnWevoUserApiImplBase::OnTimer(int timerId)
{
    if (timerId == TIMER_FLOW_FILES) {
        m_Topics.InspectFlowFiles();
        return;
    }
    CNsSessionFactory::OnTimer(timerId);
}

void CQuarnWevoUserApiImplBase::HandleRtnDissemination(CWEVOPackage* pPackage, int)
{
    m_Topics.TruncateFlows(pPackage);
}

// ---- market data ----

void CQuarnWevoUserApiImplBase::MergeDepthMarketData(CWEVOPackage* pPackage, int)
{
    if (pPackage == nullptr)
        return;
    // Delivered while the storage mutex is held: the stored record itself.
    m_DepthMarketData.MergeUpdate(*pPackage, [this](CZEBDepthMarketDataField& record) {
        if (CQuarnWevoUserSpi* spi = GetSpi())
            spi->OnRtnDepthMarketData(&record);
    });
}

void CQuarnWevoUserApiImplBase::StoreDepthMarketData(CZEBDepthMarketDataField* pField)
{
    if (pField == nullptr)
        return;
    m_DepthMarketData.StoreFull(*pField);
}

bool CQuarnWevoUserApiImplBase::IsCallbackThread() const
{
    return m_pReactor->IsCurrentThread() || m_reactorConnect.IsCurrentThread() || m_Receivers.IsReceiverThread();
}

// The multicast receiver's filter changes only once the list is sent, in
// the same hold of the request mutex (its filter mutex a leaf inside it):
// calls made at once reach the filter in the order they reach the front, and
// a refused call leaves the filter as it was.
template <class TWrite, class TFilter>
int CQuarnWevoUserApiImplBase::SendListThenFilter(TWrite&& write, TFilter&& filter)
{
    return m_Requests.SendInParts([&](CWEVOPackage* package, const TSubscriptionSender& send) {
        int rc = write(package, send);
        if (rc != 0)
            return rc;
        m_BeforeSubscriptionFilterChanges.Run();
        if (CMulticastMDUserApiImplBase* receiver = GetMulticastReceiver())
            filter(receiver);
        return rc;
    });
}

int CQuarnWevoUserApiImplBase::SendSubscription(uint32_t tid, char* ppInstrumentID[], int nCount, EFilterChange change)
{
    return SendListThenFilter(
        [&](CWEVOPackage* package, const TSubscriptionSender& send) {
            return WriteInstrumentSubscription(package, tid, ppInstrumentID, nCount, send);
        },
        [&](CMulticastMDUserApiImplBase* receiver) {
            if (change == FILTER_ON)
                receiver->SubscribeInstruments(ppInstrumentID, nCount);
            else if (change == FILTER_OFF)
                receiver->UnsubscribeInstruments(ppInstrumentID, nCount);
        });
}

int CQuarnWevoUserApiImplBase::SendExchangeSubscription(uint32_t tid, CZEBExchangeField* pExchanges, int nCount,
                                                        EFilterChange change)
{
    return SendListThenFilter(
        [&](CWEVOPackage* package, const TSubscriptionSender& send) {
            return WriteExchangeSubscription(package, tid, pExchanges, nCount, send);
        },
        [&](CMulticastMDUserApiImplBase* receiver) {
            if (change == FILTER_ON)
                receiver->SubscribeExchanges(pExchanges, nCount);
            else if (change == FILTER_OFF)
                receiver->UnsubscribeExchanges(pExchanges, nCount);
        });
}

void CQuarnWevoUserApiImplBase::ReqMulticastGroupInfo(const CZEBMulticastGroupInfoField* pGroupInfo)
{
    if (pGroupInfo == nullptr)
        return;
    m_Requests.Send(CUserRequestPath::TO_SESSION, TID_MulticastGroupReport, 0, &g_CZEBMulticastGroupInfoFieldDescribe,
                    pGroupInfo);
}

// ---- authentication, login and password protection (CUserLogin) ----

int CQuarnWevoUserApiImplBase::ReqAuthenticate(CZEBReqAuthenticateField* pReqAuthenticate, int nRequestID)
{
    return m_Login.ReqAuthenticate(pReqAuthenticate, nRequestID);
}

void CQuarnWevoUserApiImplBase::HandleRspAuthenticate(CWEVOPackage* pPackage)
{
    m_Login.HandleRspAuthenticate(pPackage);
}

int CQuarnWevoUserApiImplBase::ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID)
{
    return m_Login.ReqUserLogin(pReqUserLogin, nRequestID);
}

// The front's version from which the two passwords are protected is read
// with the request, under the request mutex (0: always protected).
#define KQ_PASSWORD_REQUEST(Method, Type, Tid, First, Second, ProtectFrom)                                             \
    int CQuarnWevoUserApiImplBase::Method(Type* pField, int nRequestID)                                                \
    {                                                                                                                  \
        return m_Login.SendPasswordPair(Tid, pField, sizeof(Type), nRequestID, (ProtectFrom), offsetof(Type, First),   \
                                        offsetof(Type, Second), &g_##Type##Describe);                                  \
    }

KQ_PASSWORD_REQUEST(ReqUserPasswordUpdate, CZEBUserPasswordUpdateField, TID_ReqUserPasswordUpdate, OldPassword,
                    NewPassword, 0)
KQ_PASSWORD_REQUEST(ReqTradingAccountPasswordUpdate, CZEBTradingAccountPasswordUpdateField,
                    TID_ReqTradingAccountPasswordUpdate, OldPassword, NewPassword, 15)
KQ_PASSWORD_REQUEST(ReqTransfer3, CZEBReqTransferField, TID_ReqTransfer3, Password, BankPassWord, 15)
KQ_PASSWORD_REQUEST(ReqTransfer4, CZEBReqTransferField, TID_ReqTransfer4, Password, BankPassWord, 15)
KQ_PASSWORD_REQUEST(ReqQueryAccount, CZEBReqQueryAccountField, TID_ReqQueryAccount, Password, BankPassWord, 15)
KQ_PASSWORD_REQUEST(ReqReserveOpenAccountTpd, CZEBReqReserveOpenAccountTpdField, TID_ReqReserveOpenAccountTpd, Password,
                    BankPassWord, 15)
KQ_PASSWORD_REQUEST(ReqSecuritiesDepositInterest, CZEBReqSecuritiesDepositInterestField,
                    TID_ReqSecuritiesDepositInterest, Password, BankPassWord, 15)
KQ_PASSWORD_REQUEST(ReqInputInternalTransfer, CZEBInputInternalTransferField, TID_ReqInputInternalTransfer, OpPassWord,
                    FuPassWord, 16)

#undef KQ_PASSWORD_REQUEST

void CQuarnWevoUserApiImplBase::HandleRspUserLogin(CWEVOPackage* pPackage)
{
    m_Login.HandleRspUserLogin(pPackage);
}

void CQuarnWevoUserApiImplBase::HandleRspUserPasswordUpdate(CWEVOPackage* pPackage)
{
    m_Login.HandleRspUserPasswordUpdate(pPackage);
}

int CQuarnWevoUserApiImplBase::GetLocalMacAddress(char* pszMac)
{
    sockaddr_storage local;
    bool haveLocal = m_Requests.GetLocalAddress(&local);
    return FindLocalMacAddress(haveLocal ? &local : nullptr, pszMac);
}

// ---- system information ----

int CQuarnWevoUserApiImplBase::SubmitUserSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo)
{
    if (pUserSystemInfo == nullptr)
        return -1;
    CZEBUserSystemInfoField copy = *pUserSystemInfo;
    if (CheckUserSystemInfo(&copy) != 0)
        return -5;
    return m_Requests.Send(CUserRequestPath::TO_SESSION, TID_SubmitUserSystemInfo, kSystemInfoRequestId,
                           &g_CZEBUserSystemInfoFieldDescribe, &copy);
}
