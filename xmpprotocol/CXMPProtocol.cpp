/*
 * XMP layer with a heartbeat. Push stamps each outgoing unit with the upper layer's active id and
 * records the write time; received units are cut with ValidPackage, refresh the read time, and are
 * routed by type, except heartbeat-interval control units, which set how often this side must
 * write. A periodic timer reports a read timeout, sends a keep-alive when writes have been idle
 * for the interval, and warns about read silence.
 */
#include "xmpprotocol/CXMPProtocol.h"

#include "event/CReactor.h"
#include "xmpprotocol/CXMPPackage.h"

CXMPProtocol::CXMPProtocol(CReactor* reactor)
    : CProtocol(reactor, XMP_HEADER_RESERVE, new CXMPPackage(), new CXMPPackage()), m_nLastWriteTime(0),
      m_nLastReadTime(0), m_nWarningRefTime(0), m_nWriteInterval(kXMPDefaultWriteInterval),
      m_nReadTimeout(kXMPDefaultReadTimeout), m_nWarningInterval(kXMPDefaultWarningInterval)
{
    uint32_t now = NowMs();
    m_nLastWriteTime.store(now);
    m_nLastReadTime = now;
    m_nWarningRefTime = now;
    SetTimer(TIMER_XMP_HEARTBEAT, kXMPHeartbeatTimerInterval);
}

CXMPProtocol::~CXMPProtocol()
{
}

uint32_t CXMPProtocol::NowMs() const
{
    return m_pReactor->GetClock();
}

uint32_t CXMPProtocol::SecondsBetween(uint32_t fromMs, uint32_t toMs)
{
    // The difference is taken in 32 bits, so it stays right across a clock wrap; adding fromMs %
    // 1000 counts the second boundaries crossed: from 1900 to 2100 ms gives (900 + 200) / 1000 =
    // 1.
    uint64_t elapsed = static_cast<uint32_t>(toMs - fromMs);
    return static_cast<uint32_t>((fromMs % 1000u + elapsed) / 1000u);
}

int CXMPProtocol::Push(CPackage* package, CProtocol* upper)
{
    // The lock spans setting the type on the shared send package and the push, so another sender
    // cannot change the type in between.
    LockSend();
    static_cast<CXMPPackage*>(m_pSendPackage)
        ->SetType(static_cast<uint8_t>(upper != nullptr ? upper->GetActiveID() : 0));
    m_nLastWriteTime.store(NowMs());
    int result = CProtocol::Push(package, upper);
    UnlockSend();
    return result;
}

int CXMPProtocol::OnRecvPackage(CPackage* package, CProtocol* sender)
{
    (void)sender;
    // The units of one read, one after the other: cut and handled by direct
    // calls, as the receive package is always an XMP package.
    return ReceiveUnits(
        package, static_cast<CXMPPackage*>(m_pRecvPackage),
        [](CXMPPackage* unit) { return unit->CXMPPackage::ValidPackage(); },
        [this](CXMPPackage* unit) { return CXMPProtocol::HandlePackage(unit); });
}

int CXMPProtocol::HandlePackage(CPackage* unit)
{
    uint32_t now = NowMs();
    // Any unit, control units included, counts as read activity and restarts the warning period.
    m_nLastReadTime = now;
    m_nWarningRefTime = now;
    CXMPPackage* xmp = static_cast<CXMPPackage*>(unit);
    if (xmp->GetType() == XMP_TYPE_CONTROL && xmp->GetExtensionTag() == XMP_TAG_HEARTBEAT_INTERVAL) {
        OnHeartbeatInterval(xmp);
        return 0;
    }
    // Units other than a heartbeat interval, keep-alives included, go to RouteUnit with their
    // type.
    return RouteUnit(unit, xmp->GetType());
}

int CXMPProtocol::OnRecvErrorPackage(CPackage* package)
{
    (void)package;
    // A malformed unit is only reported; the event target decides what follows.
    NotifyEventTarget(EVENT_ERROR_PACKAGE, 0);
    return 0;
}

int CXMPProtocol::SendKeepAlive()
{
    // A keep-alive is just the header and a 2-byte extension: tag and a zero data length.
    CXMPPackage package;
    package.AllocateMax(0, m_nHeaderReserve);
    package.SetExtension(XMP_TAG_KEEPALIVE, 0, nullptr);
    m_nLastWriteTime.store(NowMs());
    return Send(&package, nullptr);
}

int CXMPProtocol::SendHeartbeatInterval(uint32_t seconds)
{
    CXMPPackage package;
    package.AllocateMax(4, m_nHeaderReserve);
    // The interval is sent big-endian in four extension data bytes.
    unsigned char value[4] = {static_cast<unsigned char>(seconds >> 24), static_cast<unsigned char>(seconds >> 16),
                              static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds)};
    package.SetExtension(XMP_TAG_HEARTBEAT_INTERVAL, 4, value);
    m_nLastWriteTime.store(NowMs());
    return Send(&package, nullptr);
}

void CXMPProtocol::OnHeartbeatInterval(CXMPPackage* unit)
{
    // The value counts only when the unit really carries its four bytes.
    if (unit->GetExtensionDataLength() != 4 || unit->GetExtensionLength() < 6)
        return;
    const uint8_t* d = unit->GetExtensionData();
    // The peer's value becomes this side's write interval, checked by OnTimer.
    m_nWriteInterval.store((static_cast<uint32_t>(d[0]) << 24) | (static_cast<uint32_t>(d[1]) << 16) |
                           (static_cast<uint32_t>(d[2]) << 8) | static_cast<uint32_t>(d[3]));
}

void CXMPProtocol::SetHeartbeatTimeout(uint32_t seconds)
{
    if (seconds == m_nReadTimeout.load())
        return;
    // The timeout is raised to the minimum, while the warning interval halves the requested value.
    // The peer is asked to write every (timeout - 1) / 3 seconds: 30 gives 9, so about three
    // writes fit in one timeout.
    uint32_t timeout = seconds < kXMPMinReadTimeout ? kXMPMinReadTimeout : seconds;
    m_nReadTimeout.store(timeout);
    m_nWarningInterval.store(seconds / 2);
    SendHeartbeatInterval((timeout - 1) / 3);
}

void CXMPProtocol::OnTimer(int timerId)
{
    if (timerId != TIMER_XMP_HEARTBEAT)
        return;
    uint32_t now = NowMs();
    // A timeout ends the turn: no keep-alive and no warning follow it.
    if (SecondsBetween(m_nLastReadTime, now) > m_nReadTimeout.load()) {
        NotifyEventTarget(EVENT_HEARTBEAT_TIMEOUT, 0);
        return;
    }
    if (SecondsBetween(m_nLastWriteTime.load(), now) >= m_nWriteInterval.load()) {
        if (SendKeepAlive() < 0) {
            NotifyEventTarget(EVENT_HEARTBEAT_SEND_FAILED, 0);
            return;
        }
    }
    uint32_t idle = SecondsBetween(m_nWarningRefTime, now);
    if (idle > m_nWarningInterval.load()) {
        NotifyEventTarget(EVENT_HEARTBEAT_WARNING, static_cast<int>(idle));
        // Restarting the reference makes the warning repeat once per interval of silence, not on
        // every tick.
        m_nWarningRefTime = now;
    }
}
