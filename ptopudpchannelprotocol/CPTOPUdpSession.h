#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSION_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPSESSION_H

#include "event/CEventHandler.h"

#include <cstdint>
#include <memory>

class CChannel;
class CPTOPUdpChannelProtocol;
class CPTOPUdpSessionCallback;

// The reactor's handle on one peer-to-peer UDP channel. Owns the channel and
// the UDP channel protocol at the bottom of its stack. A failed read ends the
// session with reason 0x1001: the channel is closed, the callback told, and
// the session deleted. It does not register itself with the reactor.
// Thread: its reactor's thread; the getters on any thread while the session lives.
class CPTOPUdpSession : public CEventHandler
{
public:
    // A null channel is a fatal design error.
    CPTOPUdpSession(CReactor* reactor, CChannel* channel, int maxPackage);
    ~CPTOPUdpSession() override;
    CPTOPUdpSession(const CPTOPUdpSession&) = delete;
    CPTOPUdpSession& operator=(const CPTOPUdpSession&) = delete;

    // One datagram through the channel protocol.
    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;
    // 0x1001 and 0x1002: Disconnect(id); 0x1003: the session is deleted;
    // other ids are ignored. Always 0.
    int HandleEvent(int eventId, int dwParam, void* pParam) override;
    void GetIds(int* readId, int* writeId) override;

    // Closes the channel, tells the callback and deletes the session. Runs
    // once. Called while the session is handling its own input (a read
    // failure, a callback further up), the deletion waits until that input
    // handling has returned, so no frame of the session's stack is left
    // running on freed memory; otherwise it happens before the call returns.
    virtual void Disconnect(int reason);
    virtual void NotifyDisconnected(int reason);

    uint32_t GetSessionID() const { return m_nSessionID; }
    CChannel* GetChannel() const { return m_pChannel.get(); }
    CPTOPUdpChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol.get(); }
    void SetSessionCallback(CPTOPUdpSessionCallback* callback) { m_pCallback = callback; }
    CPTOPUdpSessionCallback* GetSessionCallback() const { return m_pCallback; }
    bool IsDisconnected() const { return m_bDisconnected; }

protected:
    // Deletes the session now, or once the current input handling is over.
    void DeleteSelf();

    uint32_t m_nSessionID;
    // Declared before the protocol, which reads and writes it: destroyed after it.
    std::unique_ptr<CChannel> m_pChannel;
    std::unique_ptr<CPTOPUdpChannelProtocol> m_pChannelProtocol;
    CPTOPUdpSessionCallback* m_pCallback; // borrowed: the owner that is told of the disconnection

private:
    int m_nInputDepth;
    bool m_bDeletePending;
    bool m_bDisconnected;
};

#endif
