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
// send. Times are the reactor clock in whole seconds.
class CXMPProtocol : public CProtocol
{
public:
    explicit CXMPProtocol(CReactor* reactor);
    ~CXMPProtocol() override;

    int Push(CPackage* package, CProtocol* upper) override;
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
    void SetWriteInterval(uint32_t seconds) { m_nWriteInterval.store(seconds); }
    uint32_t GetReadTimeout() const { return m_nReadTimeout; }
    uint32_t GetWarningInterval() const { return m_nWarningInterval; }
    void SetWarningInterval(uint32_t seconds) { m_nWarningInterval = seconds; }
    uint32_t GetLastReadTime() const { return m_nLastReadTime; }
    uint32_t GetLastWriteTime() const { return m_nLastWriteTime.load(); }

    // The reactor clock in whole seconds. The dispatcher's millisecond clock
    // wraps at 2^32; the seconds are counted on from an extended copy so that
    // the wrap shows as neither a jump nor a time-out.
    uint32_t Now();

private:
    std::atomic<uint32_t> m_nLastWriteTime;
    uint32_t m_nLastReadTime;
    uint32_t m_nWarningRefTime;
    std::atomic<uint32_t> m_nWriteInterval;
    uint32_t m_nReadTimeout;
    uint32_t m_nWarningInterval;
    // Extended reactor clock: the last millisecond reading and the
    // milliseconds counted since construction, 64-bit.
    std::atomic<uint32_t> m_nLastClockMs;
    std::atomic<uint64_t> m_nExtendedMs;
};

#endif
