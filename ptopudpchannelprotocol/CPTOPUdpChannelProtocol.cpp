/*
 * Forms the bottom of a UDP protocol stack over a borrowed channel. HandleInput reads one datagram
 * into the protocol's own package and passes it to HandlePackage. Push writes each package from
 * above straight to the channel under m_mutex.
 */
#include "ptopudpchannelprotocol/CPTOPUdpChannelProtocol.h"

#include "platform/CMutexGuard.h"
#include "network/CChannel.h"

CPTOPUdpChannelProtocol::CPTOPUdpChannelProtocol(CReactor* reactor, CChannel* channel, int maxPackage)
    : CProtocol(reactor, 0, nullptr, nullptr), m_pChannel(channel), m_channelPackage(maxPackage)
{
    // The base's send-lock pointer is set to m_mutex, the same lock Push takes.
    m_pSendMutex = &m_mutex;
}

CPTOPUdpChannelProtocol::~CPTOPUdpChannelProtocol()
{
}

int CPTOPUdpChannelProtocol::Push(CPackage* package, CProtocol* upper)
{
    (void)upper;
    CMutexGuard guard(&m_mutex);
    int length = package->Length();
    int written = m_pChannel->Write(length, package->Address());
    // A short write counts as failure, and nothing is retried.
    return written == length ? 0 : -1;
}

int CPTOPUdpChannelProtocol::HandleInput()
{
    int result = m_channelPackage.ReadFromChannel(m_pChannel);
    // After notifying, only the return value is produced and no member is touched.
    if (result < 0) {
        NotifyEventTarget(EVENT_CHANNEL_READ_FAILED, 0);
        return -1;
    }
    if (result == 0)
        return 0;
    return HandlePackage(&m_channelPackage);
}

int CPTOPUdpChannelProtocol::HandleOutput()
{
    // Output events and timer ticks only have the channel check its connection.
    m_pChannel->CheckConnection();
    return 0;
}

void CPTOPUdpChannelProtocol::OnTimer(int timerId)
{
    (void)timerId;
    m_pChannel->CheckConnection();
}

void CPTOPUdpChannelProtocol::GetIds(int* readId, int* writeId)
{
    *readId = (m_pChannel != nullptr && m_pChannel->IsAvailable()) ? m_pChannel->GetId() : 0;
    *writeId = 0;
}
