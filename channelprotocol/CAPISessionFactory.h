#ifndef KQ_CHANNELPROTOCOL_CAPISESSIONFACTORY_H
#define KQ_CHANNELPROTOCOL_CAPISESSIONFACTORY_H

#include "channelprotocol/CSessionCallback.h"
#include "datastruct/CHashMap.h"
#include "event/CEventHandler.h"
#include "event/CSelectReactor.h"
#include "network/CReconnectPolicy.h"

#include <cstdint>
#include <memory>

class CAPIConnecterManager;
class CChannel;
class CSession;

// Timer of the factory that asks for the missing sessions.
const int TIMER_RECONNECT = 100;
// The factory's own event: the first request for sessions, run on the API
// reactor's thread when Start is called from another thread while that
// reactor loops. Derived classes pass the ids they do not handle to
// CAPISessionFactory::HandleEvent.
const int EVENT_FACTORY_START = 0x2004;
// The factory's own event: DisconnectSession from another thread while the
// API reactor loops (param = the reason, ptr = the session id), run there.
const int EVENT_FACTORY_DISCONNECT = 0x2007;
// The factory's own event: Stop's disconnection of the held sessions, run
// on the API reactor's thread when Stop is called from another thread while
// that reactor loops.
const int EVENT_FACTORY_STOP = 0x2005;
// Keeps a number of sessions to remote fronts alive. The factory lives on
// the owner's reactor (the API reactor); its own connect reactor runs the
// connect rounds. Every channel obtained there is handed over synchronously
// and turned into a session by the pure CreateSession on the API reactor.
// When to connect again is its CReconnectPolicy's: a lost session that had
// completed its handshake with the front (the owner says so with
// MarkSessionEstablished) and had then lasted the reconnect interval is
// replaced at once. After a failure - a round that falls short, or a
// session lost before it got that far - the next attempt waits a pause that
// starts at one second and doubles up to the reconnect interval; a session
// that has lasted starts the pauses over.
// Thread: the API reactor's thread; Start, Stop and DisconnectSession on any thread (handed to that thread while it
// loops).
class CAPISessionFactory : public CEventHandler, public CSessionCallback
{
public:
    CAPISessionFactory(CReactor* reactor, int wantedSessions, int reconnectIntervalMs = kReconnectIntervalMs);
    ~CAPISessionFactory() override;

    // Makes a session on a connected channel, or null. flag is always 0.
    virtual CSession* CreateSession(CChannel* channel, int flag) = 0;

    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int eventId, int param) override;

    // Parses the address (a malformed one is fatal) and adds it as a front.
    // Call before Start.
    void RegisterFront(const char* address);
    // Starts the connect thread and asks for the missing sessions.
    void Start();
    // Ends the connect thread (a round in progress is abandoned: its sockets
    // are closed, nothing is handed over) and disconnects the sessions still held (on
    // the API reactor's thread when that loops, where the sessions live; the
    // caller then must not hold a lock that the session callbacks take).
    void Stop();
    // Disconnects the held session with this id (its Disconnect(reason)) from
    // any thread: on the API reactor's thread when that loops, where a
    // session that has meanwhile ended is simply no longer held. The
    // session's answer, or 0 when no session has the id. A caller on
    // another thread must not hold a lock that the session callbacks take.
    int DisconnectSession(uint32_t sessionId, int reason);
    // On the API reactor's thread, or with that reactor idle. Another thread
    // needs a lock of the owner's that also covers the map's changes
    // (OnSessionConnected, OnSessionDisconnected) and its whole use of the
    // pointer: an ended session leaves the map before its deletion is
    // queued.
    CSession* GetSession(uint32_t sessionId);
    int GetSessionCount() const { return m_mapSession.GetCount(); }
    // The session has completed its handshake with the front. Once it has
    // lasted the reconnect interval from now, its loss is followed by a new
    // attempt at once and the pauses after failures start over; lost
    // before, it is a failure like a round that gave no session. On the API
    // reactor's thread.
    void MarkSessionEstablished(CSession* session);

    // Shortened waits for tests (defaults: 5000 ms each). The reconnect
    // interval is the longest pause after failures, and how long a session
    // must last to count as established.
    void SetReconnectInterval(int ms) { m_policy.SetInterval(ms); }
    int GetReconnectInterval() const { return m_policy.GetInterval(); }
    void SetConnectTimeout(int ms);

    CAPIConnecterManager* GetFrontConnecter() { return m_pFrontConnecter.get(); }
    CSelectReactor* GetConnectReactor() { return &m_reactorConnect; }

protected:
    // Disconnects every held session; on the API reactor's thread, or with
    // that reactor idle.
    void DisconnectSessions();
    // Ends the connect thread without waiting for its round: the round in
    // progress is abandoned first. Later rounds run again after a Start.
    void StopConnectThread();
    // Every connecter whose rounds run on the connect thread: abandoned,
    // then made ready again once that thread has ended.
    virtual void AbandonRounds();
    virtual void ResumeRounds();

    CSelectReactor m_reactorConnect;
    // A handler of m_reactorConnect: declared after it, so destroyed before it.
    std::unique_ptr<CAPIConnecterManager> m_pFrontConnecter;
    int m_nWantedSessions;
    CHashMap<uint32_t, CSession*> m_mapSession;
    bool m_bStarted;
    // When to connect again (sessions known by id); API reactor thread.
    CReconnectPolicy m_policy;

    // The API reactor's clock as of its current turn.
    uint32_t Now() const;
};

#endif
