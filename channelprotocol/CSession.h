#ifndef KQ_CHANNELPROTOCOL_CSESSION_H
#define KQ_CHANNELPROTOCOL_CSESSION_H

#include "event/CEventHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CChannel;
class CChannelProtocol;
class CSessionCallback;

// Event a session posts to itself after a disconnection: delete it.
const int EVENT_SESSION_DELETE = 0x1003;
// Retry of a deletion that could not be posted (event queue full).
const int TIMER_SESSION_DELETE_RETRY = 0x1003;
const int kSessionDeleteRetryInterval = 100;
// A Disconnect misused on another thread while the reactor loops, run on
// the reactor's thread in builds that do not stop at it (param = the reason).
const int EVENT_SESSION_DISCONNECT = 0x1004;

// The reactor's handle on one connected channel: owns the channel and the
// channel protocol at the bottom of its stack, turns the protocol's failure
// events into a disconnection with the event id as reason, tells its
// callback and deletes itself afterwards (EVENT_SESSION_DELETE).
// Thread: the reactor's thread; the getters and IsDisconnected on any thread while the session lives.
class CSession : public CEventHandler
{
public:
    // A null channel is a fatal design error. readBufferSize: see
    // CChannelProtocol.
    CSession(CReactor* reactor, CChannel* channel, int maxPackage, int readBufferSize = 0);
    ~CSession() override;
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;
    // 0x1001/0x1002: Disconnect(id); 0x1003: delete this; 0x1004:
    // Disconnect(param), answering its result. Otherwise 0.
    int HandleEvent(int eventId, int dwParam, void* pParam) override;
    void GetIds(int* readId, int* writeId) override;

    // Reason 0 (asked by the owner) flushes the send cache first and returns
    // the negative flush result when that fails (the write failure has then
    // ended the session with reason 0x1002). Otherwise closes the channel,
    // tells the callback and posts EVENT_SESSION_DELETE; returns whether the
    // deletion was queued. Its effects run once: later calls return 0.
    // Call it on the reactor's thread, or while the reactor does not loop.
    // Another thread cannot hold the pointer safely at all: the reactor may
    // end and delete the session at any moment (a peer that closes), before
    // or during the call. Such a thread asks the session's owner by id
    // (CAPISessionFactory::DisconnectSession), which looks the session up on
    // the reactor's thread. A call from another thread while the reactor
    // loops ends the process in debug builds; other builds hand it to the
    // reactor's thread (a synchronous event), which cannot save a caller
    // whose session is already gone.
    virtual int Disconnect(int reason);
    virtual void NotifyDisconnected(int reason);

    uint32_t GetSessionID() const { return m_nSessionID; }
    CChannel* GetChannel() const { return m_pChannel.get(); }
    CChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol.get(); }
    void SetSessionCallback(CSessionCallback* callback) { m_pCallback = callback; }
    CSessionCallback* GetSessionCallback() const { return m_pCallback; }
    bool IsDisconnected() const { return m_bDisconnected.load(); }

    // id = (seconds * 65536 + counter) mod 2^32.
    static uint32_t MakeSessionID(int64_t seconds, uint32_t counter);

protected:
    // Whether a call on this thread must be handed to the reactor's thread:
    // the reactor loops, on another thread. That is a misuse of the session
    // pointer (see Disconnect), which ends the process in debug builds.
    bool IsForeignThread(const char* operation) const;

    uint32_t m_nSessionID;
    // Declared before the protocol, which reads and writes it: destroyed after it.
    std::unique_ptr<CChannel> m_pChannel;
    std::unique_ptr<CChannelProtocol> m_pChannelProtocol;
    CSessionCallback* m_pCallback; // borrowed: the owner that is told of the disconnection
    std::atomic<bool> m_bDisconnected;
};

#endif
