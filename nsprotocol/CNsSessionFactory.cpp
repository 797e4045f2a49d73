#include "nsprotocol/CNsSessionFactory.h"

#include "datastruct/CPackage.h"
#include "datastruct/SecureWipe.h"
#include "event/CReactor.h"
#include "network/AddressDiagnostic.h"
#include "network/CAPIConnecterManager.h"
#include "network/CNetworkFactory.h"
#include "network/TFrontEntry.h"
#include "nsprotocol/CNsSession.h"

#include <cstring>
#include <string>

namespace {

// Wipes a text that held a password when the scope ends.
struct TWipeOnExit
{
    explicit TWipeOnExit(std::string* text) : m_pText(text) {}
    ~TWipeOnExit() { SecureWipe(&(*m_pText)[0], m_pText->size()); }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;
    std::string* m_pText;
};

} // namespace

CNsSessionFactory::CNsSessionFactory(CReactor* reactor, int wantedSessions)
    : CAPISessionFactory(reactor, wantedSessions), m_pNsSession(nullptr), m_pNsChannel(nullptr), m_bNsPhase(false),
      m_bNsMode(false), m_nFailureCounter(0), m_pNsInUse(nullptr), m_nRequestLength(0),
      m_nNsTimeoutMs(kNsReplyTimeoutMs), m_bReplyCapped(false)
{
    memset(m_request, 0, sizeof(m_request));
    m_pNsConnecter.reset(new CAPIConnecterManager(&m_reactorConnect, this));
}

CNsSessionFactory::~CNsSessionFactory()
{
    // The connect thread uses the name-server connecter: end it first.
    Stop();
    // The name-server session belongs to the API reactor's thread.
    if (m_pReactor != nullptr && m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread())
        SendEvent(EVENT_NS_CLOSE, 0, nullptr);
    else
        CloseNameServerSession();
    m_pNsConnecter.reset();
}

void CNsSessionFactory::AbandonRounds()
{
    CAPISessionFactory::AbandonRounds();
    m_pNsConnecter->Abandon();
}

void CNsSessionFactory::ResumeRounds()
{
    CAPISessionFactory::ResumeRounds();
    m_pNsConnecter->Resume();
}

void CNsSessionFactory::CloseNameServerSession()
{
    KillTimer(TIMER_NS_TIMEOUT);
    if (m_pNsSession == nullptr)
        return;
    CNsSession* session = m_pNsSession;
    m_pNsSession = nullptr;
    session->SetNsCallback(nullptr);
    session->Disconnect(0);
    // A reactor that no longer runs would never delete it (its queued
    // deletion goes with it).
    if (!m_pReactor->IsRunning())
        delete session;
}

void CNsSessionFactory::RegisterNameServer(const char* address)
{
    m_bNsPhase = true;
    m_bNsMode = true;
    m_pNsConnecter->AddFront(new TFrontEntry(address));
}

void CNsSessionFactory::SetNameServerRequest(const void* data, int length)
{
    if (length < 0 || data == nullptr)
        length = 0;
    if (length > kNsRequestSize)
        length = kNsRequestSize;
    m_nRequestLength = length;
    if (length > 0)
        memcpy(m_request, data, static_cast<size_t>(length));
}

int CNsSessionFactory::HandleEvent(int eventId, int dwParam, void* pParam)
{
    if (eventId == EVENT_NS_CLOSE) {
        CloseNameServerSession();
        return 0;
    }
    if (!m_bNsMode)
        return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
    switch (eventId) {
    case EVENT_CONNECT_ROUND_DONE:
        if (m_bNsPhase) {
            // No name server could be reached, or the one reached gave no
            // reply (it closed the connection, or stayed silent for the
            // reply wait): a failure, after which the next round waits the
            // pause of the reconnect policy that paces the fronts too. A
            // reply ends the phase before its round's end arrives here.
            m_nFailureCounter = 0;
            SetTimer(TIMER_RECONNECT, m_policy.NextPause(Now()));
            return 0;
        }
        m_nFailureCounter++;
        if (m_nFailureCounter % 3 == 0) {
            m_bNsPhase = true;
            // Back to the name servers: at once after an established
            // session, after the pause of a failure otherwise (the lookup
            // must not cut the pauses short for a front that drops every
            // session).
            if (dwParam == ROUND_SESSION_LOST)
                OnTimer(TIMER_RECONNECT);
            else
                SetTimer(TIMER_RECONNECT, m_policy.NextPause(Now()));
            return 0;
        }
        return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
    case EVENT_CHANNEL_CONNECTED: {
        CChannel* channel = static_cast<CChannel*>(pParam);
        if (m_bNsPhase && IsNameServerChannel(channel)) {
            OpenNameServerSession(channel);
            return 0;
        }
        return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
    }
    default:
        return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
    }
}

bool CNsSessionFactory::IsNameServerChannel(CChannel* channel)
{
    int n = m_pNsConnecter->GetFrontCount();
    for (int i = 0; i < n; i++) {
        TFrontEntry* entry = m_pNsConnecter->GetFront(i);
        if (entry != nullptr && entry->pChannel == channel)
            return true;
    }
    return false;
}

void CNsSessionFactory::OpenNameServerSession(CChannel* channel)
{
    m_pNsChannel = channel;
    m_pNsSession = new CNsSession(m_pReactor, channel);
    m_pReactor->RegisterIO(m_pNsSession);
    m_pNsSession->SetNsCallback(this);
    if (m_nRequestLength > 0) {
        CPackage* package = new CPackage();
        package->AllocateMax(NS_SESSION_MAX_PACKAGE, 0);
        char* data = package->Reset();
        memcpy(data, m_request, static_cast<size_t>(m_nRequestLength));
        package->Truncate(m_nRequestLength);
        m_pNsSession->Send(package);
        package->Release();
    }
    SetTimer(TIMER_NS_TIMEOUT, m_nNsTimeoutMs);
    m_parser.Reset();
}

void CNsSessionFactory::OnTimer(int timerId)
{
    if (m_bNsMode && timerId == TIMER_RECONNECT && m_bNsPhase) {
        KillTimer(TIMER_RECONNECT);
        if (m_pNsSession == nullptr)
            m_pNsConnecter->RequestSessions(1);
        return;
    }
    if (timerId == TIMER_NS_TIMEOUT) {
        // The reply is complete, or the wait for it is over.
        if (m_pNsSession != nullptr) {
            CNsSession* session = m_pNsSession;
            m_pNsSession = nullptr;
            session->SetNsCallback(nullptr);
            session->Disconnect(0);
        }
        EndNameServerContact();
        return;
    }
    CAPISessionFactory::OnTimer(timerId);
}

void CNsSessionFactory::EndNameServerContact()
{
    KillTimer(TIMER_NS_TIMEOUT);
    if (m_pNsChannel == nullptr)
        return; // ended already
    // With a reply (whole, or begun) the front phase starts: the round's
    // end then arrives there and asks for the fronts at once. Without one
    // it arrives in the name-server phase as a failure.
    bool replied = m_parser.HasStarted();
    if (replied)
        m_bNsPhase = false;
    // Frees the name server's entry and ends the round.
    m_pNsConnecter->OnChannelClosed(m_pNsChannel, replied ? ROUND_SESSION_LOST : ROUND_SESSION_FAILED);
    m_pNsChannel = nullptr;
}

void CNsSessionFactory::OnNsSessionDisconnected(int reason)
{
    (void)reason;
    // The name server closed the connection (or it broke): the contact
    // ends now, not when the reply wait runs out.
    m_pNsSession = nullptr;
    EndNameServerContact();
}

int CNsSessionFactory::OnNsPackage(CPackage* package, CNsSession* session)
{
    (void)session;
    KillTimer(TIMER_NS_TIMEOUT);
    int result = m_parser.Feed(package->Address(), package->Length(), this);
    if (result == CNsReplyParser::NS_REPLY_COMPLETE) {
        OnTimer(TIMER_NS_TIMEOUT);
        return -1;
    }
    SetTimer(TIMER_NS_TIMEOUT, m_nNsTimeoutMs);
    return 0;
}

void CNsSessionFactory::OnNsReplyStarted()
{
    // The reply replaces the fronts registered so far.
    m_pFrontConnecter->ClearFronts();
    m_pNsInUse = m_pNsConnecter->FindConnectedFront();
    m_replyFronts.clear();
    m_bReplyCapped = false;
}

void CNsSessionFactory::OnNsFront(const TNsFront& front)
{
    const CServiceName* nameServer = m_pNsInUse != nullptr ? &m_pNsInUse->serviceName : nullptr;
    const char* nsLocation = nameServer != nullptr ? nameServer->GetLocation() : "a name server";
    const char* skipped = CNsReplyParser::ProxySkipReason(front, nameServer);
    if (skipped != nullptr) {
        std::string what = "Skipped front " + CNsReplyParser::DirectAddress(front) + " named by";
        PrintAddressDiagnostic(what.c_str(), nsLocation, skipped);
        return;
    }
    std::string address = CNsReplyParser::FrontAddress(front, nameServer);
    // The text may hold the proxy's password: wiped on the way out.
    TWipeOnExit wipe(&address);
    if (address.empty())
        return;
    std::string printable = CServiceName::PrintableLocation(address.c_str());
    // Kept without the proxy part, which the fronts of one reply share (and
    // which the printed form masks together with the front's port).
    std::string key = address.substr(0, address.find('/', address.find("://") + 3));
    if (!IsServedFront(address.c_str())) {
        std::string what = "Skipped front " + printable + " named by";
        PrintAddressDiagnostic(what.c_str(), nsLocation, "no transport of this library serves its scheme");
        return;
    }
    if (m_replyFronts.count(key) != 0)
        return; // named twice: one front is enough
    if (static_cast<int>(m_replyFronts.size()) >= kMaxNsFronts) {
        if (!m_bReplyCapped)
            PrintAddressDiagnostic("Skipped fronts named by", nsLocation,
                                   "the reply names more than " + std::to_string(kMaxNsFronts) + " fronts; the first " +
                                       std::to_string(kMaxNsFronts) + " are taken");
        m_bReplyCapped = true;
        return;
    }
    m_replyFronts.insert(key);
    RegisterFront(address.c_str());
}

bool CNsSessionFactory::IsServedFront(const char* address)
{
    const char* colon = strchr(address, ':');
    std::string scheme = colon != nullptr ? std::string(address, colon) : std::string(address);
    return CNetworkFactory::GetHead()->ServesScheme(scheme.c_str());
}
