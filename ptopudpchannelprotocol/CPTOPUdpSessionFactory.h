#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSIONFACTORY_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSIONFACTORY_H

#include "datastruct/CHashMap.h"
#include "event/CEventHandler.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionCallback.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CChannel;
class CPTOPUdpConnecterManager;
class CPTOPUdpSession;
class CSelectReactor;

// Events of the peer-to-peer UDP factory and its connecter manager.
const int EVENT_UDP_CHANNEL_CONNECTED = 0x41906; // to the factory: ptr = the new channel
const int EVENT_UDP_RECONNECT_ALL = 0x41907;     // to the manager: ptr = the lost channel or null
const int EVENT_UDP_ADD_CONNECTER = 0x41908;     // to the manager: ptr = the connecter
const int EVENT_UDP_REGISTER_SESSION = 0x41909;  // to the manager: ptr = an event handler

// Keeps up to a maximum number of peer-to-peer UDP sessions to the
// registered fronts. Its connecter manager, a reactor thread of its own, has
// one connecter per front; a connecter that opens a channel hands it to the
// factory's reactor thread (synchronously), where CreateSession builds the
// session. A lost session makes every connecter try again.
//
// The factory, its sessions and CreateSession run on the factory's reactor
// thread. RegisterFront and Start may be called from any thread; Stop after
// the factory's reactor thread has ended.
// Thread: its reactor's thread; RegisterFront and Start on any thread; Stop once that reactor has ended.
class CPTOPUdpSessionFactory : public CEventHandler, public CPTOPUdpSessionCallback
{
public:
    CPTOPUdpSessionFactory(CSelectReactor* reactor, int maxSessions);
    // Stops the factory.
    ~CPTOPUdpSessionFactory() override;

    // Builds a session on the channel on the factory's reactor, or null.
    virtual CPTOPUdpSession* CreateSession(CChannel* channel, bool flag) = 0;

    // EVENT_UDP_CHANNEL_CONNECTED: make, register and keep a session. Answers
    // 1 when no session was made for the channel (the channel is then closed
    // and freed), else 0.
    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    void OnSessionConnected(CPTOPUdpSession* session) override;
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override;
    void OnSessionWarning(CPTOPUdpSession* session, int eventId, int param) override;

    // Parses the address (a malformed one is fatal) and adds a connecter for
    // it; before or after Start.
    void RegisterFront(const char* address);
    // Starts the connecter manager's thread; whether it started.
    bool Start();
    // Ends the manager's thread and disconnects every session still held
    // (reason 0); no reconnection follows. Safe to repeat.
    void Stop();

    int GetSessionCount() const { return m_nSessionCount.load(); }
    int GetMaxSessions() const { return m_nMaxSessions; }
    CPTOPUdpSession* GetSession(uint32_t sessionId) const { return m_mapSession.Find(sessionId); }
    CPTOPUdpConnecterManager* GetConnecterManager() const { return m_pConnecterManager.get(); }

protected:
    // Null once stopped: Stop ends its thread and frees it.
    std::unique_ptr<CPTOPUdpConnecterManager> m_pConnecterManager;
    int m_nMaxSessions;
    CHashMap<uint32_t, CPTOPUdpSession*> m_mapSession;
    // The map's count, read by the connecters on the manager's thread.
    std::atomic<int> m_nSessionCount;
};

#endif
