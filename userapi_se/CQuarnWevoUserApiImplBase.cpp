#include "userapi_se/CQuarnWevoUserApiImplBase.h"

#include "channelprotocol/CSession.h"
#include "datastruct/CFieldSetIterator.h"
#include "datastruct/DayNumber.h"
#include "datastruct/SecureWipe.h"
#include "platform/FatalError.h"
#include "platform/CMutexGuard.h"
#include "event/CSelectReactor.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "network/AddressDiagnostic.h"
#include "network/CAPIConnecterManager.h"
#include "network/CChannel.h"
#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "userapi_se/md/CMulticastMDUserApiImplBase.h"
#include "userapi_se/netif/LocalMacAddress.h"
#include "userapi_se/UserMessageTids.h"
#include "userapi_se/CQuarnUserFlow.h"
#include "userapi_se/CQuarnWevoUserDialogFlow.h"
#include "userapi_se/CQuarnWevoUserSubscriber.h"
#include "userapi_se/crypto/CKAES.h"
#include "userapi_se/md/CUdpMDUserApiImplBase.h"
#include "userapi_se/CheckUserSystemInfo.h"
#include "userapi_se/md/DepthMarketDataMerge.h"
#include "userapi_se/md/MarketDataSubscription.h"
#include "userapi_se/crypto/HandshakeRsa.h"
#include "userapi_se/crypto/PasswordBlock.h"
#include "wevoprotocol/CWEVOSession.h"
#include "xmpprotocol/CXMPProtocol.h"

#include "datastruct/SecureWipe.h"
#include "platform/NetworkInterfaces.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#define KQ_SOURCE_FILE "..\\..\\source\\userapi_se\\QuarnWevoUserApiImplBase"

namespace {

const int kHandshakeErrorId = 4040;
// An accepted request that a lost session did not write whole.
const int kUnsentRequestErrorId = 4041;
const char kUnsentRequestErrorMsg[] = "ZRN:API request not sent: connection lost";
const int kSystemInfoRequestId = 1000;
const int kMaxSecretLength = 32;
const int kMaxHandshakeDataLength = 128;

// Copies at most n characters of source and terminates: destination must
// hold n + 1 bytes. Reads no further than n bytes of the source.
void CopyText(char* destination, const char* source, size_t n)
{
    size_t length = strnlen(source, n);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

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

CQuarnWevoUserApiImplBase::CQuarnWevoUserApiImplBase(const char* flowPath, CSelectReactor* reactor, bool udp,
                                                     bool multicast)
    : CNsSessionFactory(reactor, 1), m_pSpi(nullptr), m_pReactor(reactor), m_pDialogReqFlow(nullptr),
      m_pQueryReqFlow(nullptr), m_pDialogRspFlow(nullptr), m_pQueryRspFlow(nullptr), m_pPrivateFlow(nullptr),
      m_pPublicFlow(nullptr), m_pTradingDayFlow(nullptr), m_nSessionID(0), m_nVerifiedSessionID(0),
      m_nVerifyingSessionID(0), m_bHaveLocalAddress(false), m_FlowPath(flowPath != nullptr ? flowPath : ""),
      m_pThrottleClock(nullptr), m_nHeartbeatTimeout(120), m_nSecretLen(0), m_nFrontVersion(0), m_bInitDone(false),
      m_Receivers(this, udp, multicast)
{
    m_RequestPackage.AllocateMax(4000, 1000);
    // The login and the key verification are sent from this package: the
    // layers below wipe their copies of its bytes once they are written.
    m_RequestPackage.GetBuffer()->SetHoldsSecret(true);

    // A flow file that cannot be opened leaves the object unusable: the
    // factory reports m_FlowFailure and releases it.
    m_pDialogRspFlow = new CQuarnUserFlow();
    m_pQueryRspFlow = new CQuarnUserFlow();
    m_pTradingDayFlow = new CQuarnUserFlow();
    if (m_pDialogRspFlow->TryOpen("DialogRsp", m_FlowPath.c_str(), false, &m_FlowFailure) ==
            CQuarnUserFlow::FLOW_OPENED &&
        m_pQueryRspFlow->TryOpen("QueryRsp", m_FlowPath.c_str(), false, &m_FlowFailure) == CQuarnUserFlow::FLOW_OPENED)
        m_pTradingDayFlow->TryOpen("TradingDay", m_FlowPath.c_str(), true, &m_FlowFailure);

    m_mapSubscriber[1] = new CQuarnWevoUserSubscriber(m_pDialogRspFlow, 1, this);
    m_mapSubscriber[4] = new CQuarnWevoUserSubscriber(m_pQueryRspFlow, 4, this);

    {
        // The date text comes back in a buffer that every caller shares:
        // objects made on several threads take turns.
        static std::mutex dateLock;
        std::lock_guard<std::mutex> guard(dateLock);
        CopyText(m_szTradingDay, DayNumberToDate(m_pTradingDayFlow->GetCommPhaseNo()), 8);
    }

    memset(&m_LocalAddress, 0, sizeof(m_LocalAddress));
    memset(m_szAuthCode, 0, sizeof(m_szAuthCode));
    memset(&m_LoginRecord, 0, sizeof(m_LoginRecord));
    memset(m_Secret, 0, sizeof(m_Secret));
    memset(m_szCryptoKeyVersion, 0, sizeof(m_szCryptoKeyVersion));
    CopyText(m_szCryptoKeyVersion, "XYX_71753069_B5", sizeof(m_szCryptoKeyVersion) - 1);
}

CQuarnWevoUserApiImplBase::~CQuarnWevoUserApiImplBase()
{
    CNsSessionFactory::Stop();
    for (auto& entry : m_mapSubscriber)
        delete entry.second;
    m_mapSubscriber.clear();
    delete m_pDialogReqFlow;
    delete m_pQueryReqFlow;
    delete m_pDialogRspFlow;
    delete m_pQueryRspFlow;
    delete m_pPrivateFlow;
    delete m_pPublicFlow;
    delete m_pTradingDayFlow;
    WipeSecrets();
}

void CQuarnWevoUserApiImplBase::WipeRequestPackage()
{
    // From the start of the buffer (the headers that the session's layers
    // put in front) to the end of the request: every byte a request wrote.
    CPackageBuffer* buffer = m_RequestPackage.GetBuffer();
    if (buffer != nullptr && m_RequestPackage.GetEnd() > buffer->Data())
        SecureWipe(buffer->Data(), static_cast<size_t>(m_RequestPackage.GetEnd() - buffer->Data()));
}

void CQuarnWevoUserApiImplBase::WipeSecrets()
{
    CPackageBuffer* buffer = m_RequestPackage.GetBuffer();
    if (buffer != nullptr)
        SecureWipe(buffer->Data(), static_cast<size_t>(buffer->Size()));
    SecureWipe(m_Secret, sizeof(m_Secret));
    SecureWipe(m_szAuthCode, sizeof(m_szAuthCode));
    SecureWipe(&m_LoginRecord, sizeof(m_LoginRecord));
    m_nSecretLen = 0;
}

void CQuarnWevoUserApiImplBase::SetThrottleClock(CMonotonicClock* clock)
{
    m_pThrottleClock = clock;
    CMutexGuard guard(&m_SubscriberMutex);
    for (auto& entry : m_mapSubscriber)
        entry.second->SetClock(clock);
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
    m_pReactor->Create();
    CNsSessionFactory::Start();
    m_Receivers.Start();
}

int CQuarnWevoUserApiImplBase::Join()
{
    if (!m_bInitDone.load())
        return 1;
    if (IsCallbackThread())
        REPORT_DESIGN_ERROR("Join called from a callback of the API object");
    m_pReactor->Join();
    return 0;
}

const char* CQuarnWevoUserApiImplBase::GetTradingDay()
{
    return m_szTradingDay;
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
        PrintAddressDiagnostic("Skipped front", (CServiceName::PrintableLocation(address) + " named by a name server").c_str(),
                               problem);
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

void CQuarnWevoUserApiImplBase::SubscribeTopic(uint16_t topic, CQuarnUserFlow** flow, const char* flowName,
                                               int resumeType)
{
    CMutexGuard guard(&m_SubscriberMutex);
    if (*flow == nullptr) {
        CQuarnUserFlow* opened = new CQuarnUserFlow();
        opened->Open(flowName, m_FlowPath.c_str(), true);
        // A kept count that no login could ask for is reset here, before the
        // phase is taken.
        opened->GetResumeCount();
        // A count kept from another trading day than the local one (the
        // topic was not followed when the day changed) does not belong to
        // this day: it restarts at 0, as the day change would have made it.
        uint16_t day = m_pTradingDayFlow->GetCommPhaseNo();
        if (day != 0)
            opened->SetCommPhaseNo(day);
        *flow = opened;
    }
    auto it = m_mapSubscriber.find(topic);
    if (it == m_mapSubscriber.end())
        it = m_mapSubscriber.emplace(topic, new CQuarnWevoUserSubscriber(*flow, topic, this, m_pThrottleClock)).first;
    it->second->SetResumeType(resumeType);
}

int CQuarnWevoUserApiImplBase::SubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    if (ppInstrumentID == nullptr && nCount > 0)
        return -1;
    if (GetMulticastReceiver() != nullptr)
        GetMulticastReceiver()->SubscribeInstruments(ppInstrumentID, nCount);
    return SendSubscription(TID_SubscribeMarketData, ppInstrumentID, nCount);
}

int CQuarnWevoUserApiImplBase::UnsubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    if (ppInstrumentID == nullptr && nCount > 0)
        return -1;
    if (GetMulticastReceiver() != nullptr)
        GetMulticastReceiver()->UnsubscribeInstruments(ppInstrumentID, nCount);
    return SendSubscription(TID_UnsubscribeMarketData, ppInstrumentID, nCount);
}

int CQuarnWevoUserApiImplBase::SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount)
{
    return SendSubscription(TID_SubscribeSpecificInstrument, ppInstrumentID, nCount);
}

int CQuarnWevoUserApiImplBase::UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount)
{
    return SendSubscription(TID_UnsubscribeSpecificInstrument, ppInstrumentID, nCount);
}

int CQuarnWevoUserApiImplBase::SubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount)
{
    if (pExchanges == nullptr && nCount > 0)
        return -1;
    if (GetMulticastReceiver() != nullptr)
        GetMulticastReceiver()->SubscribeExchanges(pExchanges, nCount);
    return SendExchangeSubscription(TID_SubscribeMarketDataByExchange, pExchanges, nCount);
}

int CQuarnWevoUserApiImplBase::UnsubscribeMarketDataByExchange(CZEBExchangeField* pExchanges, int nCount)
{
    if (pExchanges == nullptr && nCount > 0)
        return -1;
    if (GetMulticastReceiver() != nullptr)
        GetMulticastReceiver()->UnsubscribeExchanges(pExchanges, nCount);
    return SendExchangeSubscription(TID_UnsubscribeMarketDataByExchange, pExchanges, nCount);
}

void CQuarnWevoUserApiImplBase::SubscribePrivateTopic(int nResumeType)
{
    SubscribeTopic(2, &m_pPrivateFlow, "Private", nResumeType);
}

void CQuarnWevoUserApiImplBase::SubscribePublicTopic(int nResumeType)
{
    SubscribeTopic(3, &m_pPublicFlow, "Public", nResumeType);
}

// ---- request flows ----

int CQuarnWevoUserApiImplBase::AppendRequest(CQuarnWevoUserDialogFlow* flow)
{
    if (m_RequestPackage.MakePackage() != 0)
        return -1;
    // Sent from this thread when the session's sending side is free: the
    // request does not wait for the reactor to wake up. Only once the
    // handshake is through, which the reactor sends first. The session
    // lives while it is the current one, which changes under the request
    // mutex held here.
    CWEVOSession* session = nullptr;
    uint32_t sessionId = m_nSessionID.load();
    if (sessionId != 0 && m_nVerifiedSessionID == sessionId)
        session = static_cast<CWEVOSession*>(GetSession(sessionId));
    // When this thread publishes, the reactor is woken once the request is
    // written, not on the append: woken before, its turn would wait for the
    // send locks this thread holds through the write, and this thread would
    // pay for waking it a second time when it lets them go. The wake-up
    // stays (after the write) because it readies the reactor for the answer,
    // and it sends whatever this thread could not.
    int id = session != nullptr ? flow->AppendQuiet(m_RequestPackage.Address(), m_RequestPackage.Length())
                                : flow->Append(m_RequestPackage.Address(), m_RequestPackage.Length());
    // Back to the fields alone, as the request frame left them.
    m_RequestPackage.Pop(WEVO_HEADER_LENGTH);
    if (id < 0)
        return -1;
    if (session != nullptr) {
        session->PublishNow();
        flow->Wake();
    }
    return 0;
}

int CQuarnWevoUserApiImplBase::SendDialogRequest()
{
    CMutexGuard guard(&m_RequestMutex);
    int rc = m_pDialogReqFlow != nullptr ? AppendRequest(m_pDialogReqFlow) : -1;
    // Sent or refused, the request is no longer kept here: it may carry a
    // password. (The flow wipes its own copy once the copy is sent.)
    WipeRequestPackage();
    return rc;
}

int CQuarnWevoUserApiImplBase::SendQueryRequest()
{
    CMutexGuard guard(&m_RequestMutex);
    int rc = -1;
    if (m_pQueryReqFlow != nullptr) {
        CQuarnWevoUserSubscriber* query;
        {
            CMutexGuard mapGuard(&m_SubscriberMutex);
            query = m_mapSubscriber[4];
        }
        rc = query->CheckRequestThrottle();
        if (rc == 0)
            rc = AppendRequest(m_pQueryReqFlow);
    }
    WipeRequestPackage();
    return rc;
}

bool CQuarnWevoUserApiImplBase::SendOnSession()
{
    CMutexGuard guard(&m_RequestMutex);
    CWEVOSession* session = static_cast<CWEVOSession*>(GetSession(m_nSessionID.load()));
    if (session != nullptr)
        session->SendPackage(&m_RequestPackage);
    WipeRequestPackage();
    return session != nullptr;
}

// ---- sessions ----

CSession* CQuarnWevoUserApiImplBase::CreateSession(CChannel* channel, int)
{
    CWEVOSession* session = new CWEVOSession(m_pReactor, channel);
    session->SetHeartbeatTimeout(m_nHeartbeatTimeout);
    // Fresh request flows, published before any request can reach them.
    CQuarnWevoUserDialogFlow* dialog = new CQuarnWevoUserDialogFlow();
    dialog->Truncate(0);
    session->Publish(dialog, 1, 0);
    CQuarnWevoUserDialogFlow* query = new CQuarnWevoUserDialogFlow();
    query->Truncate(0);
    session->Publish(query, 4, 0);
    {
        CMutexGuard guard(&m_RequestMutex);
        delete m_pDialogReqFlow;
        m_pDialogReqFlow = dialog;
        delete m_pQueryReqFlow;
        m_pQueryReqFlow = query;
    }
    // Subscribed outside the map's mutex: the session delivers under its own
    // lock, and delivery may take the map's mutex. Subscribers live as long
    // as the object.
    std::vector<CQuarnWevoUserSubscriber*> subscribers;
    {
        CMutexGuard guard(&m_SubscriberMutex);
        m_SessionTopics.clear();
        for (auto& entry : m_mapSubscriber) {
            subscribers.push_back(entry.second);
            m_SessionTopics.insert(entry.first);
        }
    }
    for (CQuarnWevoUserSubscriber* subscriber : subscribers)
        session->Subscribe(subscriber);
    session->SetCallback(this);
    return session;
}

void CQuarnWevoUserApiImplBase::OnSessionConnected(CSession* session)
{
    {
        CMutexGuard guard(&m_SubscriberMutex);
        for (uint16_t topic : {uint16_t(1), uint16_t(4)}) {
            auto it = m_mapSubscriber.find(topic);
            if (it != m_mapSubscriber.end())
                it->second->ResetThrottle();
        }
    }
    // The local address of the session's socket, taken here on the reactor
    // thread, which alone closes the socket: a caller's thread that read
    // the descriptor could meet it closed or already reused.
    sockaddr_storage local;
    memset(&local, 0, sizeof(local));
    socklen_t length = sizeof(local);
    int fd = session->GetChannel() != nullptr ? session->GetChannel()->GetId() : 0;
    bool haveLocal = fd > 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    {
        // The session map and the current session are read by the request
        // methods under the request mutex.
        CMutexGuard guard(&m_RequestMutex);
        m_nSessionID.store(session->GetSessionID());
        m_LocalAddress = local;
        m_bHaveLocalAddress = haveLocal;
        CNsSessionFactory::OnSessionConnected(session);
    }
    ReqApiHandshake();
}

void CQuarnWevoUserApiImplBase::OnSessionDisconnected(CSession* session, int reason)
{
    std::vector<uint32_t> unsent;
    {
        CMutexGuard guard(&m_RequestMutex);
        printf("CQuarnWevoUserApiImplBase::OnSessionDisconnected[%p][%5d][%5d]\n", static_cast<void*>(session),
               static_cast<int>(session->GetSessionID()), reason);
        fflush(stdout);
        CNsSessionFactory::OnSessionDisconnected(session, reason);
        m_nSessionID.store(0);
        m_bHaveLocalAddress = false;
        m_nVerifiedSessionID = 0;
        m_nVerifyingSessionID = 0;
        m_nFrontVersion.store(0);
        // Every accepted request that did not reach the channel whole is
        // reported below and goes with the flows: it is never sent later.
        // Requests now get -1.
        CollectUnsentRequests(session, &unsent);
        delete m_pDialogReqFlow;
        m_pDialogReqFlow = nullptr;
        delete m_pQueryReqFlow;
        m_pQueryReqFlow = nullptr;
        m_Receivers.OnSessionLost();
    }
    // Called without the request mutex: a request made from inside the
    // callbacks sees no flow and returns -1.
    if (CQuarnWevoUserSpi* spi = GetSpi())
        spi->OnFrontDisconnected(reason);
    ReportUnsentRequests(unsent);
    // The storage restarts empty with the next session.
    m_DepthMarketData.Clear();
}

void CQuarnWevoUserApiImplBase::CollectUnsentRequests(CSession* session, std::vector<uint32_t>* requestIds)
{
    std::vector<TPublishedRequest> taken;
    if (CWEVOSession* wevo = dynamic_cast<CWEVOSession*>(session))
        wevo->TakeUnwrittenRequests(&taken);
    // A flow's packages in the order accepted: those its end point took
    // and the channel did not write whole, then those never taken.
    const struct
    {
        uint16_t series;
        CQuarnWevoUserDialogFlow* flow;
    } flows[] = {{1, m_pDialogReqFlow}, {4, m_pQueryReqFlow}};
    std::vector<char> buffer(CQuarnWevoUserDialogFlow::kMaxPackageLength);
    for (const auto& entry : flows) {
        for (const TPublishedRequest& request : taken)
            if (request.nSeries == entry.series)
                requestIds->push_back(request.nRequestID);
        if (entry.flow == nullptr)
            continue;
        int length;
        while ((length = entry.flow->TakeOldest(buffer.data(), static_cast<int>(buffer.size()))) >= 0) {
            if (length >= WEVO_HEADER_LENGTH) {
                TWEVOHeader header;
                header.FromWire(buffer.data());
                requestIds->push_back(header.RequestID);
            }
            // The package may hold a password.
            SecureWipe(buffer.data(), static_cast<size_t>(length));
        }
    }
}

void CQuarnWevoUserApiImplBase::ReportUnsentRequests(const std::vector<uint32_t>& requestIds)
{
    for (uint32_t requestId : requestIds) {
        CZEBRspInfoField info;
        memset(&info, 0, sizeof(info));
        info.ErrorID = kUnsentRequestErrorId;
        CopyText(info.ErrorMsg, kUnsentRequestErrorMsg, sizeof(info.ErrorMsg) - 1);
        if (CQuarnWevoUserSpi* spi = GetSpi())
            spi->OnRspError(&info, static_cast<int>(requestId), true);
    }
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
    if (IsUnfollowedTopic(package->GetSequenceSeries()))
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
        HandleLoginResponse(package);
        break;
    case TID_RspApiHandshake:
        HandleRspApiHandshake(package);
        DispatchResponse(package, 0);
        break;
    case TID_RspVerifyApiKey:
        HandleRspVerifyApiKey(package);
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

bool CQuarnWevoUserApiImplBase::IsUnfollowedTopic(uint16_t series)
{
    // Unsequenced packages (series 0) are most of what comes here: they
    // take no lock.
    if (series == 0)
        return false;
    CMutexGuard guard(&m_SubscriberMutex);
    return m_mapSubscriber.find(series) != m_mapSubscriber.end();
}

void CQuarnWevoUserApiImplBase::HandleLoginResponse(CWEVOPackage* package)
{
    CZEBRspUserLoginField login;
    CZEBRspInfoField info;
    memset(&login, 0, sizeof(login));
    memset(&info, 0, sizeof(info));
    if (package->GetSingleField(&g_CZEBRspUserLoginFieldDescribe, &login) <= 0 ||
        package->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) <= 0)
        return;
    if (info.ErrorID == 0 && memcmp(login.TradingDay, m_szTradingDay, strnlen(m_szTradingDay, 9) + 1) != 0 &&
        IsUsableTradingDay(login.TradingDay, sizeof(login.TradingDay))) {
        char day[9];
        CopyText(day, login.TradingDay, 8);
        uint16_t phase = static_cast<uint16_t>(DateToDayNumber(day));
        {
            CMutexGuard guard(&m_SubscriberMutex);
            for (auto& entry : m_mapSubscriber)
                if (entry.first != 1 && entry.first != 4)
                    entry.second->SetCommPhaseNo(phase);
        }
        m_pTradingDayFlow->SetCommPhaseNo(phase);
        // The login reads it under the request mutex.
        CMutexGuard guard(&m_RequestMutex);
        memcpy(m_szTradingDay, day, 9);
    }
    if (info.ErrorID == 0 && GetUdpReceiver() != nullptr)
        GetUdpReceiver()->Login(login.SessionID);
    DispatchResponse(package, 0);
}

void CQuarnWevoUserApiImplBase::HandleRtnDissemination(CWEVOPackage* pPackage, int)
{
    CFieldSetIterator it;
    it.InitFiltered(pPackage->Address(), pPackage->Address() + pPackage->Length(), &g_CZEBDisseminationFieldDescribe);
    CMutexGuard guard(&m_SubscriberMutex);
    while (it.HasCurrent()) {
        CZEBDisseminationField entry;
        memset(&entry, 0, sizeof(entry));
        it.Retrieve(&entry);
        it.Next();
        auto sub = m_mapSubscriber.find(static_cast<uint16_t>(entry.SequenceSeries));
        // A negative count is no count: the entry is skipped.
        if (entry.SequenceNo >= 0 && sub != m_mapSubscriber.end() && sub->second->GetFlow() != nullptr)
            sub->second->GetFlow()->Truncate(entry.SequenceNo);
    }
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

int CQuarnWevoUserApiImplBase::SendSubscription(uint32_t tid, char* ppInstrumentID[], int nCount)
{
    CMutexGuard guard(&m_RequestMutex);
    return SendInstrumentSubscription(&m_RequestPackage, tid, ppInstrumentID, nCount,
                                      [this](CWEVOPackage*) { return SendOnSession(); });
}

int CQuarnWevoUserApiImplBase::SendExchangeSubscription(uint32_t tid, CZEBExchangeField* pExchanges, int nCount)
{
    CMutexGuard guard(&m_RequestMutex);
    return ::SendExchangeSubscription(&m_RequestPackage, tid, pExchanges, nCount,
                                      [this](CWEVOPackage*) { return SendOnSession(); });
}

void CQuarnWevoUserApiImplBase::ReqMulticastGroupInfo(const CZEBMulticastGroupInfoField* pGroupInfo)
{
    if (pGroupInfo == nullptr)
        return;
    CMutexGuard guard(&m_RequestMutex);
    m_RequestPackage.PreparePackage(TID_MulticastGroupReport, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.SetRequestID(0);
    m_RequestPackage.AddStruct(&g_CZEBMulticastGroupInfoFieldDescribe, pGroupInfo);
    SendOnSession();
}

// ---- API handshake and key verification ----

void CQuarnWevoUserApiImplBase::ReqApiHandshake()
{
    CZEBReqApiHandshakeField field;
    memset(&field, 0, sizeof(field));
    CopyText(field.CryptoKeyVersion, m_szCryptoKeyVersion, 30);
    CMutexGuard guard(&m_RequestMutex);
    m_RequestPackage.PreparePackage(TID_ReqApiHandshake, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.AddStruct(&g_CZEBReqApiHandshakeFieldDescribe, &field);
    SendOnSession();
}

void CQuarnWevoUserApiImplBase::ReportHandshakeError(const char* message, int requestId)
{
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = kHandshakeErrorId;
    CopyText(info.ErrorMsg, message, sizeof(info.ErrorMsg) - 1);
    if (CQuarnWevoUserSpi* spi = GetSpi())
        spi->OnRspError(&info, requestId, true);
}

void CQuarnWevoUserApiImplBase::HandleRspApiHandshake(CWEVOPackage* pPackage)
{
    int requestId = static_cast<int>(pPackage->GetRequestID());
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    if (pPackage->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) <= 0)
        return;
    if (info.ErrorID != 0) {
        printf("Unsupported API\n");
        fflush(stdout);
        if (CQuarnWevoUserSpi* spi = GetSpi())
            spi->OnRspError(&info, requestId, true);
        return;
    }
    CZEBRspApiHandshakeField handshake;
    memset(&handshake, 0, sizeof(handshake));
    if (pPackage->GetSingleField(&g_CZEBRspApiHandshakeFieldDescribe, &handshake) <= 0) {
        printf("API Handshake failed\n");
        fflush(stdout);
        ReportHandshakeError("ZRN:API Front shake hand err: no field", requestId);
        return;
    }

    CZEBReqVerifyApiKeyField verify;
    memset(&verify, 0, sizeof(verify));
    bool decoded = false;
    bool encoded = false;
    {
        CMutexGuard guard(&m_RequestMutex);
        memset(m_Secret, 0, sizeof(m_Secret));
        m_nSecretLen = 0;
        // The key changes: no password goes out under it before this
        // session has verified it again, and an answer to a verification
        // sent under the old key counts for nothing.
        m_nVerifiedSessionID = 0;
        m_nVerifyingSessionID = 0;
        // Only a secret of at most 32 bytes is taken, decrypted straight
        // into its buffer; a longer one is refused by the decryption.
        int32_t secretLength = 0;
        int dataLength = handshake.FrontHandshakeDataLen;
        if (dataLength >= 1 && dataLength <= kMaxHandshakeDataLength &&
            HandshakeRsaDecrypt(reinterpret_cast<const unsigned char*>(handshake.FrontHandshakeData), dataLength,
                                m_Secret, kMaxSecretLength, &secretLength, m_szCryptoKeyVersion) == 0 &&
            secretLength >= 0 && secretLength <= kMaxSecretLength) {
            m_nSecretLen = secretLength;
            decoded = true;
        } else
            memset(m_Secret, 0, sizeof(m_Secret));
        if (decoded) {
            int32_t cipherLength = 0;
            if (HandshakeRsaEncrypt(m_Secret, m_nSecretLen, reinterpret_cast<unsigned char*>(verify.ApiHandshakeData),
                                    static_cast<int32_t>(sizeof(verify.ApiHandshakeData)), &cipherLength,
                                    m_szCryptoKeyVersion) == 0 &&
                cipherLength > 0 && cipherLength <= static_cast<int32_t>(sizeof(verify.ApiHandshakeData))) {
                verify.ApiHandshakeDataLen = cipherLength;
                encoded = true;
            }
        }
    }
    if (!decoded) {
        ReportHandshakeError("ZRN:API Front shake hand err: decode err", requestId);
        printf("Decrypt handshake data failed\n");
        fflush(stdout);
        return;
    }
    if (!encoded) {
        ReportHandshakeError("ZRN:API Front shake hand err: encode err", requestId);
        printf("Encrypt handshake data failed\n");
        fflush(stdout);
        return;
    }
    ReqVerifyApiKey(&verify);
}

void CQuarnWevoUserApiImplBase::ReqVerifyApiKey(CZEBReqVerifyApiKeyField* pField)
{
    CMutexGuard guard(&m_RequestMutex);
    m_nVerifyingSessionID = m_nSessionID.load();
    m_RequestPackage.PreparePackage(TID_ReqVerifyApiKey, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.AddStruct(&g_CZEBReqVerifyApiKeyFieldDescribe, pField);
    SendOnSession();
}

void CQuarnWevoUserApiImplBase::HandleRspVerifyApiKey(CWEVOPackage* pPackage)
{
    // Every answer uses up the verification that was sent: only the first
    // one after it, on the session that sent it, counts. Any other (a
    // repeated answer, one to a verification sent under a key replaced
    // since, one nobody asked for) says nothing about this session's key
    // and is dropped: the application must not be told to log in while the
    // login would be refused, nor hear of a connected front twice.
    uint32_t verifying;
    {
        CMutexGuard guard(&m_RequestMutex);
        verifying = m_nVerifyingSessionID;
        m_nVerifyingSessionID = 0;
        if (verifying == 0 || verifying != m_nSessionID.load())
            return;
    }
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    if (pPackage->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) <= 0)
        return;
    if (info.ErrorID != 0) {
        ReportHandshakeError("ZRN:API Front shake hand err", static_cast<int>(pPackage->GetRequestID()));
        return;
    }
    {
        // Only the answer to this session's own verification makes the key
        // usable for passwords.
        CMutexGuard guard(&m_RequestMutex);
        if (verifying != m_nSessionID.load())
            return;
        m_nVerifiedSessionID = verifying;
        // Handshake complete: once the session has lasted the reconnect
        // interval, losing it reconnects at once.
        MarkSessionEstablished(GetSession(verifying));
    }
    if (CQuarnWevoUserSpi* spi = GetSpi())
        spi->OnFrontConnected();
}

// ---- authentication ----

int CQuarnWevoUserApiImplBase::ReqAuthenticate(CZEBReqAuthenticateField* pReqAuthenticate, int nRequestID)
{
    if (pReqAuthenticate == nullptr)
        return -1;
    CMutexGuard guard(&m_RequestMutex);
    m_RequestPackage.PreparePackage(TID_ReqAuthenticate, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.SetRequestID(static_cast<uint32_t>(nRequestID));
    CZEBAuthenticationInfoField field;
    memset(&field, 0, sizeof(field));
    CopyText(field.BrokerID, pReqAuthenticate->BrokerID, 10);
    CopyText(field.UserID, pReqAuthenticate->UserID, 15);
    CopyText(field.UserProductInfo, pReqAuthenticate->UserProductInfo, 10);
    CopyText(field.AppID, pReqAuthenticate->AppID, 32);
    field.AppType = '4';
    memset(m_szAuthCode, 0, sizeof(m_szAuthCode));
    CopyText(m_szAuthCode, pReqAuthenticate->AuthCode, 16);
    if (m_RequestPackage.AddStruct(&g_CZEBAuthenticationInfoFieldDescribe, &field) < 0)
        return -1;
    return SendDialogRequest();
}

void CQuarnWevoUserApiImplBase::HandleRspAuthenticate(CWEVOPackage* pPackage)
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
    memset(answer, 0, sizeof(answer));
    {
        unsigned char key[16];
        {
            CMutexGuard guard(&m_RequestMutex);
            memcpy(key, m_szAuthCode, sizeof(key));
        }
        CKAES aes(16, key);
        for (int k = 0; k < 8; ++k) {
            char text[17];
            aes.EncryptToText(challenge + 16 * k, text);
            memcpy(answer + 16 * k, text, 16);
        }
        SecureWipe(key, sizeof(key));
    }
    memset(auth.AuthInfo, 0, sizeof(auth.AuthInfo));
    memcpy(auth.AuthInfo, answer, 128);

    CMutexGuard guard(&m_RequestMutex);
    m_RequestPackage.PreparePackage(TID_ReqAuthenticate, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.SetRequestID(static_cast<uint32_t>(requestId));
    if (m_RequestPackage.AddStruct(&g_CZEBAuthenticationInfoFieldDescribe, &auth) >= 0)
        SendDialogRequest();
}

// ---- login and password protection ----

CQuarnUserFlow* CQuarnWevoUserApiImplBase::GetTopicFlow(uint16_t topic) const
{
    switch (topic) {
    case 1:
        return m_pDialogRspFlow;
    case 2:
        return m_pPrivateFlow;
    case 3:
        return m_pPublicFlow;
    default:
        return m_pQueryRspFlow;
    }
}

bool CQuarnWevoUserApiImplBase::IsKeyVerified() const
{
    uint32_t sessionId = m_nSessionID.load();
    return sessionId != 0 && m_nVerifiedSessionID == sessionId;
}

void CQuarnWevoUserApiImplBase::ProtectPassword(char* member)
{
    ProtectPasswordMember(member, m_Secret);
}

int CQuarnWevoUserApiImplBase::ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID)
{
    if (pReqUserLogin == nullptr)
        return -1;
    CMutexGuard guard(&m_RequestMutex);
    if (!IsKeyVerified())
        return -1;
    m_LoginRecord = *pReqUserLogin;
    CopyText(m_LoginRecord.TradingDay, m_szTradingDay, 8);
    CopyText(m_LoginRecord.InterfaceProductInfo, "QUARN UserAPI v1.0", 10);
    m_LoginRecord.ClientIPAddress[0] = '\0';
    char mac[64];
    memset(mac, 0, sizeof(mac));
    GetLocalMacAddress(mac);
    CopyText(m_LoginRecord.MacAddress, mac, 20);
    ProtectPassword(m_LoginRecord.Password);
    char protocol[32];
    snprintf(protocol, sizeof(protocol), "WEVO %d", WEVO_VERSION);
    CopyText(m_LoginRecord.ProtocolInfo, protocol, 10);

    m_RequestPackage.PreparePackage(TID_ReqUserLogin, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.SetRequestID(static_cast<uint32_t>(nRequestID));
    int rc = m_RequestPackage.AddStruct(&g_CZEBReqUserLoginFieldDescribe, &m_LoginRecord);
    // Nothing reads the record once its package is built (a new session
    // needs a new login from the caller): the password's clear bytes behind
    // the protected block do not stay with the object.
    SecureWipe(&m_LoginRecord, sizeof(m_LoginRecord));
    {
        CMutexGuard mapGuard(&m_SubscriberMutex);
        for (auto& entry : m_mapSubscriber) {
            // A topic subscribed after the session was built is not followed
            // on it: asking the front for it would bring packages that no
            // subscriber checks or counts. It joins with the next session.
            if (m_SessionTopics.count(entry.first) == 0)
                continue;
            CZEBDisseminationField dissemination;
            memset(&dissemination, 0, sizeof(dissemination));
            dissemination.SequenceSeries = static_cast<int16_t>(entry.first);
            switch (entry.second->GetResumeType()) {
            case CQuarnWevoUserSubscriber::RESUME_RESTART:
                dissemination.SequenceNo = 0;
                break;
            case CQuarnWevoUserSubscriber::RESUME_QUICK:
                dissemination.SequenceNo = -1;
                break;
            default:
                dissemination.SequenceNo = GetTopicFlow(entry.first)->GetResumeCount();
                break;
            }
            if (m_RequestPackage.AddStruct(&g_CZEBDisseminationFieldDescribe, &dissemination) < 0)
                rc = -1;
        }
    }
    // Sending wipes the package; a login not sent is wiped here. The
    // package held the password's bytes 16 to 40 as the caller gave them.
    bool sent = rc >= 0 && SendOnSession();
    if (!sent)
        WipeRequestPackage();
    return sent ? 0 : -1;
}

int CQuarnWevoUserApiImplBase::SendPasswordPair(uint32_t tid, const void* field, size_t size, int nRequestID,
                                                bool protect, size_t firstOffset, size_t secondOffset,
                                                const CFieldDescribe* describe)
{
    if (field == nullptr)
        return -1;
    CMutexGuard guard(&m_RequestMutex);
    // A password is protected only under a key that this session verified:
    // never under the zero key or the key of an earlier session.
    if (protect && !IsKeyVerified())
        return -1;
    m_RequestPackage.PreparePackage(tid, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.SetRequestID(static_cast<uint32_t>(nRequestID));
    char copy[2048];
    if (size > sizeof(copy))
        return -1;
    memcpy(copy, field, size);
    if (protect) {
        ProtectPassword(copy + firstOffset);
        ProtectPassword(copy + secondOffset);
    }
    int rc = m_RequestPackage.AddStruct(describe, copy);
    SecureWipe(copy, size);
    if (rc < 0) {
        WipeRequestPackage();
        return -1;
    }
    return SendDialogRequest();
}

#define KQ_PASSWORD_REQUEST(Method, Type, Tid, First, Second, Condition)                                               \
    int CQuarnWevoUserApiImplBase::Method(Type* pField, int nRequestID)                                                \
    {                                                                                                                  \
        return SendPasswordPair(Tid, pField, sizeof(Type), nRequestID, (Condition), offsetof(Type, First),             \
                                offsetof(Type, Second), &g_##Type##Describe);                                          \
    }

KQ_PASSWORD_REQUEST(ReqUserPasswordUpdate, CZEBUserPasswordUpdateField, TID_ReqUserPasswordUpdate, OldPassword,
                    NewPassword, true)
KQ_PASSWORD_REQUEST(ReqTradingAccountPasswordUpdate, CZEBTradingAccountPasswordUpdateField,
                    TID_ReqTradingAccountPasswordUpdate, OldPassword, NewPassword, m_nFrontVersion.load() >= 15)
KQ_PASSWORD_REQUEST(ReqTransfer3, CZEBReqTransferField, TID_ReqTransfer3, Password, BankPassWord,
                    m_nFrontVersion.load() >= 15)
KQ_PASSWORD_REQUEST(ReqTransfer4, CZEBReqTransferField, TID_ReqTransfer4, Password, BankPassWord,
                    m_nFrontVersion.load() >= 15)
KQ_PASSWORD_REQUEST(ReqQueryAccount, CZEBReqQueryAccountField, TID_ReqQueryAccount, Password, BankPassWord,
                    m_nFrontVersion.load() >= 15)
KQ_PASSWORD_REQUEST(ReqReserveOpenAccountTpd, CZEBReqReserveOpenAccountTpdField, TID_ReqReserveOpenAccountTpd, Password,
                    BankPassWord, m_nFrontVersion.load() >= 15)
KQ_PASSWORD_REQUEST(ReqSecuritiesDepositInterest, CZEBReqSecuritiesDepositInterestField,
                    TID_ReqSecuritiesDepositInterest, Password, BankPassWord, m_nFrontVersion.load() >= 15)
KQ_PASSWORD_REQUEST(ReqInputInternalTransfer, CZEBInputInternalTransferField, TID_ReqInputInternalTransfer, OpPassWord,
                    FuPassWord, m_nFrontVersion.load() >= 16)

#undef KQ_PASSWORD_REQUEST

void CQuarnWevoUserApiImplBase::HandleRspUserLogin(CWEVOPackage* pPackage)
{
    CZEBQueryFreqField freq;
    memset(&freq, 0, sizeof(freq));
    if (pPackage->GetSingleField(&g_CZEBQueryFreqFieldDescribe, &freq) > 0) {
        CMutexGuard guard(&m_SubscriberMutex);
        auto it = m_mapSubscriber.find(4);
        if (it != m_mapSubscriber.end())
            it->second->SetQueryLimitPerSecond(static_cast<uint32_t>(freq.QueryFreq));
    }
    m_nFrontVersion.store(pPackage->GetVersion());

    DeliverRows(pPackage, &g_CZEBRspUserLoginFieldDescribe, &CQuarnWevoUserSpi::OnRspUserLogin);
}

void CQuarnWevoUserApiImplBase::HandleRspUserPasswordUpdate(CWEVOPackage* pPackage)
{
    // The answer echoes both password members, their clear bytes behind the
    // protected block included: every buffer that held it is wiped when
    // freed (the compression layer passes the mark on to the coded form).
    if (CPackageBuffer* buffer = pPackage->GetBuffer())
        buffer->SetHoldsSecret(true);
    DeliverRows(pPackage, &g_CZEBUserPasswordUpdateFieldDescribe, &CQuarnWevoUserSpi::OnRspUserPasswordUpdate);
}

template <class TField>
void CQuarnWevoUserApiImplBase::DeliverRows(CWEVOPackage* pPackage, const CFieldDescribe* pDescribe,
                                            void (CQuarnWevoUserSpi::*pCallback)(TField*, CZEBRspInfoField*, int, bool))
{
    int requestId = static_cast<int>(pPackage->GetRequestID());
    CZEBRspInfoField info;
    memset(&info, 0, sizeof(info));
    CZEBRspInfoField* pInfo = pPackage->GetSingleField(&g_CZEBRspInfoFieldDescribe, &info) > 0 ? &info : nullptr;
    CFieldSetIterator it;
    it.InitFiltered(pPackage->Address(), pPackage->Address() + pPackage->Length(), pDescribe);
    bool delivered = false;
    TField row;
    while (it.HasCurrent()) {
        memset(&row, 0, sizeof(row));
        it.Retrieve(&row);
        it.Next();
        bool isLast = pPackage->GetChain() == WEVO_CHAIN_LAST && !it.HasCurrent();
        if (CQuarnWevoUserSpi* spi = GetSpi()) {
            (spi->*pCallback)(&row, pInfo, requestId, isLast);
            delivered = true;
        }
    }
    if (!delivered)
        if (CQuarnWevoUserSpi* spi = GetSpi())
            (spi->*pCallback)(nullptr, pInfo, requestId, true);
}

int CQuarnWevoUserApiImplBase::GetLocalMacAddress(char* pszMac)
{
    sockaddr_storage local;
    bool haveLocal;
    {
        CMutexGuard guard(&m_RequestMutex);
        haveLocal = m_bHaveLocalAddress && m_nSessionID.load() != 0;
        local = m_LocalAddress;
    }
    return FindLocalMacAddress(haveLocal ? &local : nullptr, pszMac);
}

// ---- system information ----

int CQuarnWevoUserApiImplBase::SubmitUserSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo)
{
    if (pUserSystemInfo == nullptr)
        return -1;
    CMutexGuard guard(&m_RequestMutex);
    CZEBUserSystemInfoField copy = *pUserSystemInfo;
    if (CheckUserSystemInfo(&copy) != 0)
        return -5;
    m_RequestPackage.PreparePackage(TID_SubmitUserSystemInfo, WEVO_CHAIN_LAST, WEVO_VERSION);
    m_RequestPackage.SetRequestID(kSystemInfoRequestId);
    if (m_RequestPackage.AddStruct(&g_CZEBUserSystemInfoFieldDescribe, &copy) < 0)
        return -1;
    return SendOnSession() ? 0 : -1;
}
