#ifndef KQ_NETWORK_CAPICONNECTERMANAGER_H
#define KQ_NETWORK_CAPICONNECTERMANAGER_H

#include "event/CEventHandler.h"
#include "network/CAttachNegotiation.h"
#include "platform/CMutex.h"
#include "platform/CWakeUpSignal.h"
#include "network/TFrontEntry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CChannel;

// Events of a connecter manager and its factory.
const int EVENT_CONNECT_FRONTS = 0x2001;     // to the manager: param = sessions wanted
const int EVENT_CONNECT_ROUND_DONE = 0x2002; // to the factory: param = one of ROUND_*
const int EVENT_CHANNEL_CONNECTED = 0x2003;  // to the factory: ptr = the new CChannel

// Parameters of EVENT_CONNECT_ROUND_DONE.
const int ROUND_SHORT = 0;          // a round ended without every wanted session
const int ROUND_SESSION_LOST = 1;   // an established session was lost: try again at once
const int ROUND_SESSION_FAILED = 2; // a session was lost before its handshake completed

// Default wait of one connect round, in milliseconds.
const int kConnectRoundTimeoutMs = 5000;
// Most sockets waited for in one round.
const int kMaxConnectSockets = 64;

// Keeps the fronts of a session factory and runs the connect rounds on the
// factory's connect thread: every eligible front is connected at once, and
// one wait watches every socket of the round. A socket that has really
// connected is handed to its transport at once, sockets that connect
// together in ascending descriptor order: a plain one becomes a channel
// (a TLS handshake runs then and there), a proxied one starts its proxy's
// negotiation, which goes on a step at a time beside the others' (a silent
// proxy holds up no other front). Each channel made goes to the factory,
// until enough are obtained; then every other socket is closed, without a
// word while it still connects, with its line while it still negotiates.
// A socket that failed (refused, connected to itself, not connected within
// the round's wait, beyond the sockets a round waits for, its negotiation
// refused or timed out) is said on standard error with its address and
// cause. A round whose sockets all fail before one connects lasts its whole
// wait. A round may be abandoned from another thread (its factory is
// stopping): the wait and a TLS handshake step end at once, every socket of
// the round is closed and nothing is handed over or reported.
// Thread: rounds on the connect thread; the fronts and their channels under m_frontsMutex; Abandon on any thread.
class CAPIConnecterManager : public CEventHandler
{
public:
    // factory: the session factory (borrowed) that receives the round events.
    CAPIConnecterManager(CReactor* reactor, CEventHandler* factory, int connectTimeoutMs = kConnectRoundTimeoutMs);
    ~CAPIConnecterManager() override;

    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    // Appends the entry; the manager owns it from then on.
    void AddFront(TFrontEntry* entry);
    void ClearFronts();
    // The first entry (in list order) that holds a channel, or null.
    TFrontEntry* FindConnectedFront();
    // Posts EVENT_CONNECT_FRONTS with count to this manager.
    void RequestSessions(int count);
    // Frees every front that holds the channel and posts
    // EVENT_CONNECT_ROUND_DONE with roundDone (ROUND_SESSION_LOST or
    // ROUND_SESSION_FAILED) to the factory.
    void OnChannelClosed(CChannel* channel, int roundDone = ROUND_SESSION_LOST);
    // Frees every front that holds the channel, posting nothing.
    void ForgetChannel(CChannel* channel);
    // Called by the factory, while the round waits for it, when no session
    // could be built on the channel just handed over: the front is freed and
    // the round does not count the channel.
    void OnSessionRefused(CChannel* channel);

    // One round over the fronts with (proxied) or without a proxy; true
    // when the remaining count reached 0.
    bool ConnectRound(int* remaining, bool proxied);
    // Opens a non-blocking socket to the front (to its proxy when it has
    // one) and starts the connect; the descriptor, or -1 after a line on
    // standard error that names the address and why. A scheme that no
    // transport serves is named too, and still connected. (Tests hand the
    // round sockets of their own.)
    virtual int OpenSocket(TFrontEntry* entry);

    // Any thread: ends the round in progress and every later one until
    // Resume: the wait returns, a handshake under way fails at once (its
    // socket is shut down), and the round's sockets are closed.
    void Abandon();
    bool IsAbandoned() const { return m_bAbandoned.load(); }
    // Rounds run again; once the connect thread no longer runs one.
    void Resume();
    // Whether a round is under way (from its first socket to its end).
    bool IsConnecting() const { return m_bConnecting.load(); }

    int GetFrontCount();
    TFrontEntry* GetFront(int index);

    void SetConnectTimeout(int ms) { m_nConnectTimeoutMs = ms; }
    int GetConnectTimeout() const { return m_nConnectTimeoutMs; }

    // Replaces the random start of the rounds (tests); the drawer gets the
    // number of fronts and answers an index below it. Null: rand().
    void SetStartDrawer(std::function<int(int)> drawer) { m_drawStart = drawer; }

protected:
    // The start index of a round over n fronts (n > 0).
    int DrawStart(int n);
    CEventHandler* m_pFactory; // borrowed: the session factory
    std::vector<std::unique_ptr<TFrontEntry>> m_fronts;
    // Guards the list and the entries' channels: rounds run on the connect
    // thread while sessions are lost on the factory's reactor thread.
    CMutex m_frontsMutex;
    int m_nConnectTimeoutMs;
    std::function<int(int)> m_drawStart;
    // Set by OnSessionRefused during the hand-over of a channel.
    bool m_bSessionRefused;

private:
    // One socket of a round.
    struct TRoundSocket
    {
        enum TState
        {
            CONNECTING,  // its connect is waited for
            NEGOTIATING, // connected, its transport's negotiation under way
            NOT_WAITED,  // beyond the sockets a round waits for
            OVER,        // handed over, or closed
        };
        int socket = -1;
        TFrontEntry* entry = nullptr; // borrowed: one of m_fronts
        TState state = CONNECTING;
        std::unique_ptr<CAttachNegotiation> negotiation;
        // When the negotiation's current wait runs out.
        std::chrono::steady_clock::time_point stepDeadline;
    };

    // Waits on every socket of the round at once, until enough sessions are
    // made, every socket has failed or the round is abandoned: connects
    // for the round's wait, each negotiation for its steps' waits. True
    // when the remaining count reached 0; *failure: why what is still under
    // way when the wait fails has failed.
    bool RunRound(std::vector<TRoundSocket>* round, int* remaining, bool* abandoned, std::string* failure);
    // The socket has connected: its negotiation starts, or its transport
    // wraps it and the channel is handed over. True as RunRound.
    bool Attach(TRoundSocket* slot, int* remaining, bool* abandoned);
    // The negotiation is over: its channel, if any, is handed over.
    bool Negotiated(TRoundSocket* slot, int* remaining, bool* abandoned);
    // Gives the factory the channel (null: nothing); true when that made the
    // last session wanted.
    bool HandOver(TFrontEntry* entry, CChannel* channel, int* remaining, bool* abandoned);
    // The transport's handshake on the connected socket, abandoned with the
    // round: the channel, or null.
    CChannel* AttachAbandonable(TFrontEntry* entry, int socket);

    std::atomic<bool> m_bAbandoned;
    std::atomic<bool> m_bConnecting;
    // Readable once the rounds are abandoned: watched beside the sockets.
    CWakeUpSignal m_abandonSignal;
    // A second descriptor of the socket whose handshake runs (-1 when none),
    // shut down by Abandon. Owned by the connect thread, which closes it
    // under m_handshakeMutex once the handshake is over, so Abandon never
    // meets a number that has meanwhile been reused.
    CMutex m_handshakeMutex;
    int m_nHandshakeWatch;
};

#endif
