#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSIONCONNECTER_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSIONCONNECTER_H

#include "event/CEventHandler.h"
#include "network/CServiceName.h"

class CChannel;
class CPTOPUdpConnecterManager;
class CPTOPUdpSessionFactory;

// Timer of a connecter: try to connect, every 1000 ms.
const int TIMER_UDP_CONNECT = 0;
const int kUdpConnectIntervalMs = 1000;

// One registered front of a peer-to-peer UDP factory, on the connecter
// manager's thread. On its timer it opens a channel to the front (while the
// factory is below its limit) and hands it to the factory; a front that
// cannot be opened is tried again on the next tick; reaching the limit or
// handing over a channel stops the timer.
// Thread: its connecter manager's thread.
class CPTOPUdpSessionConnecter : public CEventHandler
{
public:
    // A malformed address is fatal (service-name parsing).
    CPTOPUdpSessionConnecter(CPTOPUdpConnecterManager* manager, CPTOPUdpSessionFactory* factory, const char* address);
    ~CPTOPUdpSessionConnecter() override;

    void OnTimer(int timerId) override;

    // The channel last handed over: an identity to compare with only (the
    // channel belongs to its session and may be gone).
    CChannel* GetChannel() const { return m_pChannel; }
    void ForgetChannel() { m_pChannel = nullptr; }

private:
    CPTOPUdpSessionFactory* m_pFactory; // borrowed: the factory that receives the channels
    CServiceName m_serviceName;
    CChannel* m_pChannel; // not owned: the session made on it owns it
};

#endif
