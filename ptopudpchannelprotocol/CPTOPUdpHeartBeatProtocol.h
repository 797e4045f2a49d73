#ifndef KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPHEARTBEATPROTOCOL_H
#define KQ_PTOPUDPCHANNELPROTOCOL_CPTOPUDPHEARTBEATPROTOCOL_H

#include "channelprotocol/CProtocol.h"

#include <atomic>
#include <cstdint>

// Events the heartbeat layer sends its event target (ignored by sessions).
const int EVENT_UDP_HEARTBEAT_SEND_FAILED = 0x3002;
const int EVENT_UDP_ERROR_PACKAGE = 0x3003;
// Timer of the heartbeat layer, every 5000 ms while enabled.
const int TIMER_UDP_HEARTBEAT = 0x401;
const int kUdpHeartbeatIntervalMs = 5000;
// Whole seconds without traffic after which a tick sends a heartbeat.
const uint32_t kUdpHeartbeatIdleSeconds = 5;

// The heartbeat layer of a peer-to-peer UDP stack, right above the UDP
// channel protocol. Every 2-byte datagram is a heartbeat and ends here;
// every other datagram goes up whole under active id 1. While enabled, a
// timer sends the heartbeat 0x60 0x7E when nothing was sent or received
// for 5 whole seconds of the reactor clock. Runs on its reactor's thread.
// Thread: its reactor's thread; sends on any thread under the stack's send lock.
class CPTOPUdpHeartBeatProtocol : public CProtocol
{
public:
    explicit CPTOPUdpHeartBeatProtocol(CReactor* reactor);
    ~CPTOPUdpHeartBeatProtocol() override;

    // Switches the heartbeat timer on or off; nothing when already so.
    void EnableHeartbeat(bool on);
    bool IsHeartbeatEnabled() const { return m_bHeartbeatEnabled; }
    // Sends one heartbeat datagram now; the Send result (negative after
    // EVENT_UDP_HEARTBEAT_SEND_FAILED went to the event target).
    int SendHeartbeat();
    // The reactor clock in whole seconds at the last traffic.
    uint32_t GetLastActivity() const { return m_nLastActivity.load(); }

    void OnTimer(int timerId) override;
    int HandlePackage(CPackage* unit) override;
    int OnRecvErrorPackage(CPackage* package) override;
    int Push(CPackage* package, CProtocol* upper) override;

private:
    uint32_t NowSeconds() const;
    void Touch();

    std::atomic<uint32_t> m_nLastActivity;
    bool m_bHeartbeatEnabled;
};

#endif
