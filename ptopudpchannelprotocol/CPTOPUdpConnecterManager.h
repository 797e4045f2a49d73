#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPCONNECTERMANAGER_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPCONNECTERMANAGER_H

#include "event/CSelectReactor.h"
#include "network/CReconnectPolicy.h"

#include <functional>
#include <memory>
#include <vector>

class CChannel;
class CEventHandler;
class CPTOPUdpSessionConnecter;
class CPTOPUdpSessionFactory;

// The connect thread of a peer-to-peer UDP session factory: a select
// reactor that keeps the factory's connecters and handles, on its own
// thread, the events posted to it without handler (add a connecter,
// reconnect all, register a handler). Owns its connecters and the handlers
// registered with it.
// Thread: loop, connecters and registered handlers on its own thread; PostEvent, Stop and Join on any thread.
class CPTOPUdpConnecterManager : public CSelectReactor
{
public:
    // clock: the loop's millisecond clock (tests); null: the process-wide one.
    explicit CPTOPUdpConnecterManager(CPTOPUdpSessionFactory* factory, CMonotonicClock* clock = nullptr);
    ~CPTOPUdpConnecterManager() override;

    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    // Re-arms every connecter, starting at a random one; those without a
    // channel try at once, the one that held the lost channel forgets it
    // and tries on its next tick - after the policy's pause instead when
    // the lost session had not lasted the reconnect interval.
    void ReconnectAll(CChannel* lost);
    // A connecter has handed this channel over and a session runs on it.
    void OnChannelHandedOver(CChannel* channel);

    // Replaces the random start of ReconnectAll (tests); the drawer gets the
    // number of connecters and answers an index. Null: rand() after
    // srand(time).
    void SetStartDrawer(std::function<int(int)> drawer) { m_drawStart = drawer; }

private:
    int DrawStart(int n);

    std::vector<std::unique_ptr<CPTOPUdpSessionConnecter>> m_connecters;
    std::vector<std::unique_ptr<CEventHandler>> m_registered;
    CPTOPUdpSessionFactory* m_pFactory; // borrowed: the factory that owns this manager
    std::function<int(int)> m_drawStart;
    // When the front of a lost session is tried again (sessions known by
    // their channel).
    CReconnectPolicy m_policy;
};

#endif
