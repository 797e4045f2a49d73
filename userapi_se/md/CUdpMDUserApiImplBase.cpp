/*
 * Runs the UDP market-data receiver. The reactor thread drives a peer-to-peer UDP session factory,
 * and each new channel becomes a CUdpMDSession whose packages come back to HandlePackage. A
 * repeating timer resends the login until a login response arrives. The login value, the logged-in
 * mark and the current session are shared between the owner's thread (Login, Disconnect) and the
 * reactor thread under m_mutex, and the front set has a mutex of its own. Depth records are merged
 * into the owner's book and handed to its SPI from the merge callback, and closing a session is
 * posted back to the reactor thread as an event.
 */
#include "userapi_se/md/CUdpMDUserApiImplBase.h"

#include "platform/CMutexGuard.h"
#include "event/CSelectReactor.h"
#include "network/CChannel.h"
#include "network/CServiceName.h"
#include "udpmdprotocol/CUdpMDSession.h"
#include "userapi_se/md/CMarketDataOwner.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/md/CDepthMarketDataBook.h"

#include <cstring>

CUdpMDUserApiImplBase::CUdpMDUserApiImplBase(CSelectReactor* reactor)
    : CPTOPUdpSessionFactory(reactor, 1), m_pSelectReactor(reactor), m_bLoggedIn(false), m_nLoginValue(0),
      m_pCurrentSession(nullptr), m_pOwner(nullptr)
{
    // The login package is reused for every send, so its buffer is set up once here.
    m_LoginPackage.AllocateMax(1024, 0);
    // The login repeats every interval (1000 ms unless SetLoginInterval changes it) until a login
    // response sets m_bLoggedIn.
    SetTimer(TIMER_UDPMD_LOGIN, UDPMD_LOGIN_INTERVAL_MS);
}

CUdpMDUserApiImplBase::~CUdpMDUserApiImplBase()
{
    // While the receiver's own overrides still stand: every session left is
    // disconnected through OnSessionDisconnected.
    CPTOPUdpSessionFactory::Stop();
    KillTimer(TIMER_UDPMD_LOGIN);
}

bool CUdpMDUserApiImplBase::Init()
{
    m_pSelectReactor->Create();
    return CPTOPUdpSessionFactory::Start();
}

int CUdpMDUserApiImplBase::Join()
{
    m_pSelectReactor->Join();
    return 0;
}

bool CUdpMDUserApiImplBase::IsReceiverThread() const
{
    return m_pSelectReactor->IsCurrentThread();
}

void CUdpMDUserApiImplBase::Release()
{
    // Kept in a local because the receiver is deleted before its reactor, so m_pSelectReactor
    // cannot be read after delete this.
    CSelectReactor* reactor = m_pSelectReactor;
    // The reactor thread is stopped and joined first, so no timer, event or package callback runs
    // into the receiver while it is destroyed.
    reactor->Stop(255);
    reactor->Join();
    delete this;
    delete reactor;
}

void CUdpMDUserApiImplBase::SetOwner(CMarketDataOwner* owner)
{
    // Atomic because HandlePackage and the handlers read the owner on the reactor thread without
    // taking m_mutex.
    m_pOwner.store(owner);
}

void CUdpMDUserApiImplBase::RegisterFront(const char* address)
{
    if (address == nullptr || address[0] == '\0')
        return;
    {
        std::lock_guard<std::mutex> guard(m_frontMutex);
        // A repeated address returns here, so the factory sees each distinct address once; the
        // factory call itself runs after the lock is released.
        if (!m_Fronts.insert(address).second)
            return;
    }
    CPTOPUdpSessionFactory::RegisterFront(address);
}

std::string CUdpMDUserApiImplBase::MakeUdpAddress(const char* frontAddress)
{
    if (frontAddress == nullptr)
        return std::string();
    const char* colon = std::strchr(frontAddress, ':');
    if (colon == nullptr || std::strncmp(colon, "://", 3) != 0)
        return std::string();
    // The UDP socket is an IPv4 one: a front named by an IPv6 address has
    // no UDP peer it could reach.
    std::string scheme(frontAddress, static_cast<size_t>(colon - frontAddress));
    if (scheme == "tcp6" || scheme == "ssl6")
        return std::string();
    // Past "://", the location ends at its first '/': what follows (a
    // proxy with its user and password) is not part of the UDP peer, and
    // is never copied.
    const char* end = std::strchr(colon + 3, '/');
    if (end == nullptr)
        end = colon + std::strlen(colon);
    std::string address = "udpp" + std::string(colon, end);
    // The UDP client needs a host and a port to send its login to.
    CServiceName name(address.c_str());
    if (name.Host()[0] == '\0' || name.Port() <= 0 || name.Port() > 65535)
        return std::string();
    return address;
}

void CUdpMDUserApiImplBase::SendLogin()
{
    // A copy is passed, so whatever MakeLoginRequest does through the pointer leaves m_nLoginValue
    // as the caller set it.
    int value = m_nLoginValue;
    int length = m_LoginPackage.MakeLoginRequest(&value);
    // Without a session the value is only kept; OnTimer sends it once OnSessionConnected has set a
    // session.
    if (m_pCurrentSession == nullptr || length <= 0)
        return;
    m_pCurrentSession->GetChannel()->Write(length, m_LoginPackage.Address());
}

void CUdpMDUserApiImplBase::Login(int32_t value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_nLoginValue = value;
    SendLogin();
}

void CUdpMDUserApiImplBase::Disconnect()
{
    uint32_t sessionId;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Cleared with or without a session: the login value belongs to the
        // TCP session just lost, and a session made later must not send it.
        m_nLoginValue = 0;
        m_bLoggedIn = false;
        if (m_pCurrentSession == nullptr)
            return;
        // Only the id leaves the lock: HandleEvent looks the session up again on the reactor
        // thread, so a session already gone by then is skipped.
        sessionId = m_pCurrentSession->GetSessionID();
    }
    // The session is closed on the receiver's own thread, which owns it.
    PostEvent(EVENT_UDPMD_CLOSE_SESSION, static_cast<int>(sessionId), nullptr);
}

int CUdpMDUserApiImplBase::HandleEvent(int eventId, int dwParam, void* pParam)
{
    if (eventId != EVENT_UDPMD_CLOSE_SESSION)
        return CPTOPUdpSessionFactory::HandleEvent(eventId, dwParam, pParam);
    CPTOPUdpSession* session = GetSession(static_cast<uint32_t>(dwParam));
    if (session != nullptr)
        session->Disconnect(UDPMD_DISCONNECT_REASON);
    return 0;
}

CPTOPUdpSession* CUdpMDUserApiImplBase::CreateSession(CChannel* channel, bool flag)
{
    (void)flag;
    // The receiver is each session's callback, so its packages arrive at HandlePackage; heartbeats
    // are turned off.
    CUdpMDSession* session = new CUdpMDSession(m_pReactor, channel);
    session->SetCallback(this);
    session->EnableHeartbeat(false);
    return session;
}

void CUdpMDUserApiImplBase::OnSessionConnected(CPTOPUdpSession* session)
{
    CPTOPUdpSessionFactory::OnSessionConnected(session);
    std::lock_guard<std::mutex> guard(m_mutex);
    // A later connection replaces an earlier one as the session that logins are sent to.
    m_pCurrentSession = session;
}

void CUdpMDUserApiImplBase::OnSessionDisconnected(CPTOPUdpSession* session, int reason)
{
    CPTOPUdpSessionFactory::OnSessionDisconnected(session, reason);
    std::lock_guard<std::mutex> guard(m_mutex);
    // Cleared for any session, so the timer resends the login to whichever session is current.
    m_bLoggedIn = false;
    // Only the current session is forgotten; the disconnect of an older session leaves a newer one
    // in place.
    if (m_pCurrentSession == session)
        m_pCurrentSession = nullptr;
}

void CUdpMDUserApiImplBase::OnTimer(int timerId)
{
    if (timerId != TIMER_UDPMD_LOGIN)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    // A login value of 0 means no login was asked for, or Disconnect cleared it, so nothing is
    // sent.
    if (!m_bLoggedIn && m_pCurrentSession != nullptr && m_nLoginValue != 0)
        SendLogin();
}

int CUdpMDUserApiImplBase::HandlePackage(CUdpMDPackage* package, CUdpMDSession* session)
{
    (void)session;
    // With no owner set, every package, login responses included, is dropped.
    if (m_pOwner.load() == nullptr)
        return 0;
    switch (package->GetPackageType()) {
    case UDPMD_DEPTH_MARKET_DATA:
        HandleDepthMarketData(package);
        break;
    case UDPMD_LOGIN_RESPONSE: {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Any login response marks the receiver logged in and stops the timer's resends; its
        // content is not read.
        m_bLoggedIn = true;
        break;
    }
    case UDPMD_FOR_QUOTE:
        HandleForQuote(package);
        break;
    default:
        break;
    }
    return 0;
}

void CUdpMDUserApiImplBase::HandleDepthMarketData(CUdpMDPackage* package)
{
    CZEBDepthMarketDataField incoming;
    // Zeroed first, so members that ReadDepthMarketData does not write read as zero in the merge.
    std::memset(&incoming, 0, sizeof(incoming));
    CMarketDataOwner* owner = m_pOwner.load();
    if (owner == nullptr)
        return;
    int number = 0;
    // A non-zero result drops the package; number is not used afterwards.
    if (package->ReadDepthMarketData(&number, &incoming) != 0)
        return;
    // The SPI is fetched inside the callback, so with no SPI set the record is still merged but
    // not delivered.
    owner->GetDepthMarketDataBook()->MergeText(incoming, [owner](CZEBDepthMarketDataField& record) {
        if (CQuarnWevoUserSpi* spi = owner->GetMarketDataSpi())
            spi->OnRtnDepthMarketData(&record);
    });
}

void CUdpMDUserApiImplBase::HandleForQuote(CUdpMDPackage* package)
{
    CZEBForQuoteRspField notice;
    std::memset(&notice, 0, sizeof(notice));
    CMarketDataOwner* owner = m_pOwner.load();
    if (owner == nullptr)
        return;
    package->ReadForQuote(&notice);
    // The notice goes straight to the SPI and is never stored.
    if (CQuarnWevoUserSpi* spi = owner->GetMarketDataSpi())
        spi->OnRtnForQuoteRsp(&notice);
}

int CUdpMDUserApiImplBase::GetFrontCount()
{
    std::lock_guard<std::mutex> guard(m_frontMutex);
    return static_cast<int>(m_Fronts.size());
}

bool CUdpMDUserApiImplBase::IsLoggedIn()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bLoggedIn;
}

bool CUdpMDUserApiImplBase::HasSession()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pCurrentSession != nullptr;
}
