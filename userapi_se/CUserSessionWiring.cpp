/*
 * Creates a WEVO session on a connected channel with the configured heartbeat time-out, publishes
 * two freshly emptied request flows on it, subscribes the followers in the given order and sets
 * the callback; the session and both flows are returned to the caller, who then owns them.
 */
#include "userapi_se/CUserSessionWiring.h"

#include "userapi_se/CQuarnWevoUserDialogFlow.h"
#include "wevoprotocol/CWEVOSession.h"

CUserSessionWiring::CUserSessionWiring(CReactor* reactor, uint32_t heartbeatTimeout)
    : m_pReactor(reactor), m_nHeartbeatTimeout(heartbeatTimeout)
{
}

CUserSessionWiring::TWiredSession CUserSessionWiring::Wire(CChannel* channel,
                                                           const std::vector<CWEVOSubscriber*>& followers,
                                                           CWEVOSessionCallback* callback) const
{
    TWiredSession wired;
    wired.session = new CWEVOSession(m_pReactor, channel);
    wired.session->SetHeartbeatTimeout(m_nHeartbeatTimeout);
    // Fresh request flows: a new session starts both series from their
    // first package.
    wired.dialog = new CQuarnWevoUserDialogFlow();
    wired.dialog->Truncate(0);
    wired.session->Publish(wired.dialog, kDialogSeries, 0);
    wired.query = new CQuarnWevoUserDialogFlow();
    wired.query->Truncate(0);
    wired.session->Publish(wired.query, kQuerySeries, 0);
    for (CWEVOSubscriber* follower : followers)
        wired.session->Subscribe(follower);
    // The callback is set last, once the flows and followers are already in place.
    wired.session->SetCallback(callback);
    return wired;
}
