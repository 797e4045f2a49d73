#ifndef KQ_TESTFRONT_CTESTENGINE_H
#define KQ_TESTFRONT_CTESTENGINE_H

// A test double of the user API engine's side of the front session: a
// session factory that makes its sessions with the engine's own wiring
// (CUserSessionWiring: a WEVO session with the heartbeat time-out given
// here, fresh dialog and query request flows published as series 1 and 4,
// its subscribers subscribed in series order, itself the callback), keeps
// the current session and its request flows, and records what the
// framework tells it. On connection it sends a login-like package (TID
// 0x3000) that carries one dissemination field (series, received count) per
// subscriber, so that a test front resumes each topic after the local count.

#include "channelprotocol/CAPISessionFactory.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "userapi_se/CUserSessionWiring.h"
#include "wevoprotocol/CWEVOSessionCallback.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CQuarnWevoUserDialogFlow;
class CTestSubscriber;
class CWEVOSession;

struct TTestEngineEvent
{
    enum EKind
    {
        CONNECTED,
        DISCONNECTED,
        WARNING
    };
    EKind kind;
    uint32_t sessionId;
    int code;  // reason (DISCONNECTED) or event id (WARNING)
    int param; // warning parameter
};

// Thread: the session callbacks and HandleEvent on the reactor's thread;
// AddSubscriber and SetLoginOnConnect before the first session; the
// requests, getters and waits on any thread under the request mutex
// (GetCurrentSessionUnlocked: on the reactor's thread).
class CTestEngine : public CAPISessionFactory, public CWEVOSessionCallback
{
public:
    CTestEngine(CReactor* reactor, uint32_t heartbeatTimeout = CUserSessionWiring::kDefaultHeartbeatTimeout);
    ~CTestEngine() override;

    // Before Start. The engine does not own the subscribers.
    void AddSubscriber(CTestSubscriber* subscriber);
    void SetLoginOnConnect(bool login) { m_bLoginOnConnect = login; }

    CSession* CreateSession(CChannel* channel, int flag) override;
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int eventId, int param) override;
    int HandlePackage(CWEVOPackage* package, CWEVOSession* session) override;

    // Appends a request package to the dialog (series 1) or query (4)
    // request flow of the current session, from any thread; 0, or -1 without
    // a session (or flow refusal).
    int AppendRequest(uint16_t series, const TTestPackage& request);
    // Sends a package at once on the current session (outside the flows),
    // from any thread; the send result, or -1 without a session.
    int SendDirect(const TTestPackage& request);

    // Ends the connect thread, then (on the reactor thread, which must be
    // running) disconnects the current sessions with reason 0 and lets their
    // deletion run. Call before stopping the reactor.
    void Shutdown();

    std::vector<TTestEngineEvent> GetEvents() const;
    // Packages that reached the session callback.
    std::vector<TTestPackage> GetPackages() const;
    bool HasSession() const;
    uint32_t GetCurrentSessionId() const;
    CWEVOSession* GetCurrentSessionUnlocked() const { return m_pCurrent; }
    // Waits until pred() holds (checked under the engine's lock whenever a
    // callback arrives); false after timeoutMs.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs) const;
    bool WaitForConnected(int count, int timeoutMs) const;
    bool WaitForDisconnected(int count, int timeoutMs) const;
    int CountEvents(TTestEngineEvent::EKind kind) const;

    // Event id used by Shutdown on the reactor thread.
    static constexpr int EVENT_TEST_SHUTDOWN = 0x7E01;
    int HandleEvent(int eventId, int dwParam, void* pParam) override;

private:
    int Build(const TTestPackage& request, CWEVOPackage* package);
    void SendLogin(CWEVOSession* session);

    CUserSessionWiring m_wiring;
    bool m_bLoginOnConnect;
    std::vector<CTestSubscriber*> m_subscribers;
    // The request mutex: current session, request flows, request package.
    mutable std::recursive_mutex m_requestMutex;
    mutable std::condition_variable_any m_changed;
    CWEVOSession* m_pCurrent;
    uint32_t m_nCurrentId;
    CQuarnWevoUserDialogFlow* m_pDialogFlow;
    CQuarnWevoUserDialogFlow* m_pQueryFlow;
    CWEVOPackage* m_pRequest;
    std::vector<TTestEngineEvent> m_events;
    std::vector<TTestPackage> m_packages;
};

#endif
