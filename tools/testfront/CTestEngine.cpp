#include "tools/testfront/CTestEngine.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestSubscriber.h"
#include "userapi_se/CQuarnWevoUserDialogFlow.h"
#include "userapi_se/UserMessageTids.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
const int kRequestContent = 4000;
const int kRequestReserve = 1000;
const int EVENT_TEST_NOTHING = 0x7E02;
} // namespace

CTestEngine::CTestEngine(CReactor* reactor, uint32_t heartbeatTimeout)
    : CAPISessionFactory(reactor, 1), m_wiring(reactor, heartbeatTimeout), m_bLoginOnConnect(true), m_pCurrent(nullptr),
      m_nCurrentId(0), m_pDialogFlow(nullptr), m_pQueryFlow(nullptr), m_pRequest(new CWEVOPackage)
{
    m_pRequest->AllocateMax(kRequestContent, kRequestReserve);
}

CTestEngine::~CTestEngine()
{
    CAPISessionFactory::Stop();
    delete m_pDialogFlow;
    delete m_pQueryFlow;
    m_pRequest->Release();
}

void CTestEngine::AddSubscriber(CTestSubscriber* subscriber)
{
    m_subscribers.push_back(subscriber);
    std::sort(m_subscribers.begin(), m_subscribers.end(),
              [](CTestSubscriber* a, CTestSubscriber* b) { return a->GetSequenceSeries() < b->GetSequenceSeries(); });
}

CSession* CTestEngine::CreateSession(CChannel* channel, int flag)
{
    (void)flag;
    std::vector<CWEVOSubscriber*> followers(m_subscribers.begin(), m_subscribers.end());
    CUserSessionWiring::TWiredSession wired = m_wiring.Wire(channel, followers, this);
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    delete m_pDialogFlow;
    delete m_pQueryFlow;
    m_pDialogFlow = wired.dialog;
    m_pQueryFlow = wired.query;
    return wired.session;
}

void CTestEngine::OnSessionConnected(CSession* session)
{
    CWEVOSession* wevo = dynamic_cast<CWEVOSession*>(session);
    {
        std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
        m_pCurrent = wevo;
        m_nCurrentId = session->GetSessionID();
        CAPISessionFactory::OnSessionConnected(session);
        // The double has no handshake: every session counts as established,
        // so a lost one is replaced at once.
        MarkSessionEstablished(session);
        m_events.push_back(TTestEngineEvent{TTestEngineEvent::CONNECTED, session->GetSessionID(), 0, 0});
        m_changed.notify_all();
    }
    if (m_bLoginOnConnect && wevo != nullptr)
        SendLogin(wevo);
}

void CTestEngine::OnSessionDisconnected(CSession* session, int reason)
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    m_events.push_back(TTestEngineEvent{TTestEngineEvent::DISCONNECTED, session->GetSessionID(), reason, 0});
    CAPISessionFactory::OnSessionDisconnected(session, reason);
    if (m_pCurrent == session) {
        m_pCurrent = nullptr;
        m_nCurrentId = 0;
    }
    // The session's end points are gone already: the flows may go.
    delete m_pDialogFlow;
    delete m_pQueryFlow;
    m_pDialogFlow = nullptr;
    m_pQueryFlow = nullptr;
    m_changed.notify_all();
}

void CTestEngine::OnSessionWarning(CSession* session, int eventId, int param)
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    m_events.push_back(TTestEngineEvent{TTestEngineEvent::WARNING, session->GetSessionID(), eventId, param});
    m_changed.notify_all();
}

int CTestEngine::HandlePackage(CWEVOPackage* package, CWEVOSession* session)
{
    (void)session;
    TTestPackage p = CTestSubscriber::ToTestPackage(package);
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    m_packages.push_back(std::move(p));
    m_changed.notify_all();
    return 0;
}

int CTestEngine::Build(const TTestPackage& request, CWEVOPackage* package)
{
    package->PreparePackage(request.tid, request.chain, request.version);
    package->SetRequestID(static_cast<uint32_t>(request.requestId));
    for (const TTestField& f : request.fields) {
        char* area = package->AddField(f.fid, static_cast<uint16_t>(f.data.size()));
        if (area == nullptr)
            return -1;
        if (!f.data.empty())
            memcpy(area, f.data.data(), f.data.size());
    }
    return 0;
}

int CTestEngine::AppendRequest(uint16_t series, const TTestPackage& request)
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    CQuarnWevoUserDialogFlow* flow = series == CUserSessionWiring::kDialogSeries  ? m_pDialogFlow
                                     : series == CUserSessionWiring::kQuerySeries ? m_pQueryFlow
                                                                                  : nullptr;
    if (flow == nullptr || Build(request, m_pRequest) != 0 || m_pRequest->MakePackage() != 0)
        return -1;
    return flow->Append(m_pRequest->Address(), m_pRequest->Length()) >= 0 ? 0 : -1;
}

int CTestEngine::SendDirect(const TTestPackage& request)
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    if (m_pCurrent == nullptr || Build(request, m_pRequest) != 0)
        return -1;
    return m_pCurrent->SendPackage(m_pRequest);
}

void CTestEngine::SendLogin(CWEVOSession* session)
{
    TTestPackage login;
    login.tid = TID_ReqUserLogin;
    for (CTestSubscriber* subscriber : m_subscribers) {
        std::string entry(6, '\0');
        CTestFrontCodec::PutU16(&entry[0], subscriber->GetSequenceSeries());
        CTestFrontCodec::PutU32(&entry[2], static_cast<uint32_t>(subscriber->GetReceivedCount()));
        login.Add(FID_CZEBDisseminationField, entry);
    }
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    if (Build(login, m_pRequest) == 0)
        session->SendPackage(m_pRequest);
}

void CTestEngine::Shutdown()
{
    if (m_bStarted) {
        m_reactorConnect.Stop(255);
        m_reactorConnect.Join();
        m_bStarted = false;
    }
    if (m_pReactor != nullptr && m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread()) {
        SendEvent(EVENT_TEST_SHUTDOWN, 0, nullptr);
        // Queued behind the deletions that the disconnections posted.
        SendEvent(EVENT_TEST_NOTHING, 0, nullptr);
    } else
        CAPISessionFactory::Stop();
}

int CTestEngine::HandleEvent(int eventId, int dwParam, void* pParam)
{
    if (eventId == EVENT_TEST_SHUTDOWN) {
        CAPISessionFactory::Stop();
        return 0;
    }
    if (eventId == EVENT_TEST_NOTHING)
        return 0;
    return CAPISessionFactory::HandleEvent(eventId, dwParam, pParam);
}

std::vector<TTestEngineEvent> CTestEngine::GetEvents() const
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    return m_events;
}

std::vector<TTestPackage> CTestEngine::GetPackages() const
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    return m_packages;
}

bool CTestEngine::HasSession() const
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    return m_pCurrent != nullptr;
}

uint32_t CTestEngine::GetCurrentSessionId() const
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    return m_nCurrentId;
}

bool CTestEngine::WaitFor(const std::function<bool()>& pred, int timeoutMs) const
{
    std::unique_lock<std::recursive_mutex> guard(m_requestMutex);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), pred);
}

int CTestEngine::CountEvents(TTestEngineEvent::EKind kind) const
{
    std::lock_guard<std::recursive_mutex> guard(m_requestMutex);
    int n = 0;
    for (const TTestEngineEvent& e : m_events)
        if (e.kind == kind)
            ++n;
    return n;
}

bool CTestEngine::WaitForConnected(int count, int timeoutMs) const
{
    return WaitFor([&] { return CountEvents(TTestEngineEvent::CONNECTED) >= count; }, timeoutMs);
}

bool CTestEngine::WaitForDisconnected(int count, int timeoutMs) const
{
    return WaitFor([&] { return CountEvents(TTestEngineEvent::DISCONNECTED) >= count; }, timeoutMs);
}
