#ifndef KQ_XMPPROTOCOL_CXMPPROTOCOL_H
#define KQ_XMPPROTOCOL_CXMPPROTOCOL_H

#include "channelprotocol/CProtocol.h"

#include <atomic>
#include <cstdint>

class CXMPPackage;

// Events the XMP layer sends to its event target (synchronously, with the
// protocol as pointer parameter).
const int EVENT_HEARTBEAT_TIMEOUT = 0x2001;
const int EVENT_HEARTBEAT_SEND_FAILED = 0x2002;
const int EVENT_ERROR_PACKAGE = 0x2003;
const int EVENT_HEARTBEAT_WARNING = 0x2101;

// Heartbeat timer, every 1000 ms.
const int TIMER_XMP_HEARTBEAT = 1;
const int kXMPHeartbeatTimerInterval = 1000;
// Defaults, in seconds.
const uint32_t kXMPDefaultWriteInterval = 15;
const uint32_t kXMPDefaultReadTimeout = 30;
const uint32_t kXMPDefaultWarningInterval = 20;
const uint32_t kXMPMinReadTimeout = 4;

// Framing and link keeping: cuts the byte stream into XMP units, routes
// them by type, sends a keep-alive when nothing was written for the write
// interval, warns and then ends the link when nothing was read for the
// warning interval and the read time-out, and tells the peer how often to
// send. Intervals are whole seconds of the reactor clock.
// Thread: receipt and timers on the reactor's thread; sends on any thread under the stack's send lock; the intervals
// are atomic.
class CXMPProtocol : public CProtocol
{
public:
    explicit CXMPProtocol(CReactor* reactor);
    ~CXMPProtocol() override;

    int Push(CPackage* package, CProtocol* upper) override;
    int OnRecvPackage(CPackage* package, CProtocol* sender) override;
    int HandlePackage(CPackage* unit) override;
    int OnRecvErrorPackage(CPackage* package) override;
    void OnTimer(int timerId) override;

    int SendKeepAlive();
    int SendHeartbeatInterval(uint32_t seconds);
    void OnHeartbeatInterval(CXMPPackage* unit);
    // Read time-out = s (at least 4), warning interval = s / 2, and the peer
    // is asked to send every (read time-out - 1) / 3 seconds. A value equal
    // to the current read time-out changes nothing.
    void SetHeartbeatTimeout(uint32_t seconds);

    uint32_t GetWriteInterval() const { return m_nWriteInterval.load(); }
    uint32_t GetReadTimeout() const { return m_nReadTimeout.load(); }
    uint32_t GetWarningInterval() const { return m_nWarningInterval.load(); }
    // Times are readings of the reactor's millisecond clock.
    uint32_t GetLastReadTime() const { return m_nLastReadTime; }

    // The reactor clock (milliseconds, as of its last reading).
    uint32_t NowMs() const;
    // Whole seconds from one clock reading to a later one, as a clock that
    // counts whole seconds would show them. Wrap-safe: the dispatcher's
    // millisecond clock wraps at 2^32, and the difference is taken modulo
    // 2^32 before the seconds are counted.
    static uint32_t SecondsBetween(uint32_t fromMs, uint32_t toMs);

private:
    std::atomic<uint32_t> m_nLastWriteTime;
    uint32_t m_nLastReadTime;
    uint32_t m_nWarningRefTime;
    std::atomic<uint32_t> m_nWriteInterval;
    std::atomic<uint32_t> m_nReadTimeout;
    std::atomic<uint32_t> m_nWarningInterval;
};

#endif
