#ifndef KQ_USERAPI_SE_CUSERSESSIONWIRING_H
#define KQ_USERAPI_SE_CUSERSESSIONWIRING_H

#include <cstdint>
#include <vector>

class CChannel;
class CQuarnWevoUserDialogFlow;
class CReactor;
class CWEVOSession;
class CWEVOSessionCallback;
class CWEVOSubscriber;

// How a session of the API object is made on a connected channel: a WEVO
// session (the protocol stack over the channel) with the heartbeat time-out,
// a fresh dialog and query request flow published on it as series 1 and 4
// from their first package, the followers of the topics subscribed in the
// order given, and the session's callback. The engine makes every session
// so, and so does the client side of the test fronts (the engine double of
// the end-to-end suites), which thereby run this wiring.
// Thread: the API reactor's thread (a session factory's CreateSession).
class CUserSessionWiring
{
public:
    static constexpr uint16_t kDialogSeries = 1;
    static constexpr uint16_t kQuerySeries = 4;
    static constexpr uint32_t kDefaultHeartbeatTimeout = 120;

    // A session made and its request flows. The flows are the caller's:
    // they go once the session has ended (its end points read them until then).
    struct TWiredSession
    {
        CWEVOSession* session;
        CQuarnWevoUserDialogFlow* dialog;
        CQuarnWevoUserDialogFlow* query;
    };

    // heartbeatTimeout: seconds without a package before a session ends.
    explicit CUserSessionWiring(CReactor* reactor, uint32_t heartbeatTimeout = kDefaultHeartbeatTimeout);

    TWiredSession Wire(CChannel* channel, const std::vector<CWEVOSubscriber*>& followers,
                       CWEVOSessionCallback* callback) const;

private:
    CReactor* m_pReactor;
    uint32_t m_nHeartbeatTimeout;
};

#endif
