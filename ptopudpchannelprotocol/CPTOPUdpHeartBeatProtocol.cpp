/*
 * Heartbeat layer above the UDP channel protocol. Each datagram received or pushed down refreshes
 * an atomic last-activity time, kept in whole reactor seconds. A periodic timer compares that time
 * to the idle limit to decide whether to send a heartbeat. Two-byte datagrams go straight to the
 * default receiver; all others take the base class's dispatch.
 */
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatProtocol.h"

#include "event/CReactor.h"
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatPackage.h"

CPTOPUdpHeartBeatProtocol::CPTOPUdpHeartBeatProtocol(CReactor* reactor)
    : CProtocol(reactor, 1024, new CPTOPUdpHeartBeatPackage(), new CPTOPUdpHeartBeatPackage()), m_nLastActivity(0),
      m_bHeartbeatEnabled(false)
{
    // Starts the idle window at construction, so the first tick does not measure against an
    // activity time of zero.
    Touch();
}

CPTOPUdpHeartBeatProtocol::~CPTOPUdpHeartBeatProtocol()
{
}

uint32_t CPTOPUdpHeartBeatProtocol::NowSeconds() const
{
    return m_pReactor->GetClock() / 1000;
}

void CPTOPUdpHeartBeatProtocol::Touch()
{
    m_nLastActivity.store(NowSeconds());
}

void CPTOPUdpHeartBeatProtocol::EnableHeartbeat(bool on)
{
    if (m_bHeartbeatEnabled == on)
        return;
    if (on)
        SetTimer(TIMER_UDP_HEARTBEAT, kUdpHeartbeatIntervalMs);
    else
        KillTimer(TIMER_UDP_HEARTBEAT);
    m_bHeartbeatEnabled = on;
}

void CPTOPUdpHeartBeatProtocol::OnTimer(int timerId)
{
    if (timerId != TIMER_UDP_HEARTBEAT)
        return;
    // Unsigned difference in whole seconds: with last activity at 100, a tick at 105 gives 5 and
    // sends, while a tick at 104 does not.
    if (NowSeconds() - m_nLastActivity.load() >= kUdpHeartbeatIdleSeconds)
        SendHeartbeat();
}

int CPTOPUdpHeartBeatProtocol::SendHeartbeat()
{
    CPTOPUdpHeartBeatPackage package;
    package.AllocateMax(1024, 0);
    package.MakeHeartbeat();
    // Touched before sending, so the heartbeat itself counts as traffic for the next tick's idle
    // check.
    Touch();
    int result = Send(&package, nullptr);
    if (result < 0)
        NotifyEventTarget(EVENT_UDP_HEARTBEAT_SEND_FAILED, 0);
    return result;
}

int CPTOPUdpHeartBeatProtocol::HandlePackage(CPackage* unit)
{
    Touch();
    if (unit->Length() == kUdpHeartbeatLength) {
        if (m_pDefaultReceiver != nullptr)
            return m_pDefaultReceiver->OnRecvPackage(unit, this);
        return 0;
    }
    return CProtocol::HandlePackage(unit);
}

int CPTOPUdpHeartBeatProtocol::OnRecvErrorPackage(CPackage* package)
{
    (void)package;
    NotifyEventTarget(EVENT_UDP_ERROR_PACKAGE, 0);
    return 0;
}

int CPTOPUdpHeartBeatProtocol::Push(CPackage* package, CProtocol* upper)
{
    Touch();
    return CProtocol::Push(package, upper);
}
