/*
 * Reactor event handler for one UDP channel. Input and output go to the owned channel protocol,
 * whose failure events come back through HandleEvent and end the session. An input-depth counter
 * and a pending flag defer self-deletion until HandleInput unwinds. The destructor frees the
 * protocol before closing the channel.
 */
#include "ptopudpchannelprotocol/CPTOPUdpSession.h"

#include "channelprotocol/CChannelProtocol.h"
#include "channelprotocol/CSession.h"
#include "platform/FatalError.h"
#include "platform/CMutexGuard.h"
#include "network/CChannel.h"
#include "platform/CMonotonicClock.h"
#include "ptopudpchannelprotocol/CPTOPUdpChannelProtocol.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionCallback.h"

#include <atomic>

namespace {
// UDP sessions constructed since the library was loaded; part of every id.
std::atomic<uint32_t> s_nUdpSessionCounter(0);
} // namespace

CPTOPUdpSession::CPTOPUdpSession(CReactor* reactor, CChannel* channel, int maxPackage)
    : CEventHandler(reactor), m_nSessionID(0), m_pChannel(channel), m_pCallback(nullptr), m_nInputDepth(0),
      m_bDeletePending(false), m_bDisconnected(false)
{
    // Adding one gives the first session a counter of 1; the atomic increment keeps the counters
    // distinct between threads.
    uint32_t counter = s_nUdpSessionCounter.fetch_add(1) + 1;
    m_nSessionID = CSession::MakeSessionID(CMonotonicClock::WallSeconds(), counter);
    if (channel == nullptr)
        ReportDesignErrorAt("CXTPControl can't use NULL channel", 12,
                            "..\\..\\source\\ptopudpchannelprotocol\\PTOPUdpSession");
    m_pChannelProtocol.reset(new CPTOPUdpChannelProtocol(reactor, channel, maxPackage));
    m_pChannelProtocol->SetEventTarget(this);
}

CPTOPUdpSession::~CPTOPUdpSession()
{
    // The protocol goes first; the channel, closed here, after the body.
    m_pChannelProtocol.reset();
    if (m_pChannel->IsConnected())
        m_pChannel->Disconnect();
}

int CPTOPUdpSession::HandleInput()
{
    m_nInputDepth++;
    int result = m_pChannelProtocol->HandleInput();
    // Example: a read failure inside the protocol reaches Disconnect, which at depth 1 only sets
    // the pending flag. Back here the depth returns to 0, the session deletes itself, and -1 tells
    // the caller it is gone.
    if (--m_nInputDepth == 0 && m_bDeletePending) {
        delete this;
        return -1;
    }
    return result;
}

int CPTOPUdpSession::HandleOutput()
{
    return m_pChannelProtocol->HandleOutput();
}

void CPTOPUdpSession::OnTimer(int timerId)
{
    (void)timerId;
}

void CPTOPUdpSession::GetIds(int* readId, int* writeId)
{
    m_pChannelProtocol->GetIds(readId, writeId);
}

int CPTOPUdpSession::HandleEvent(int eventId, int dwParam, void* pParam)
{
    (void)dwParam;
    (void)pParam;
    switch (eventId) {
    case EVENT_CHANNEL_READ_FAILED:
    case EVENT_CHANNEL_WRITE_FAILED:
        Disconnect(eventId);
        break;
    case EVENT_SESSION_DELETE:
        DeleteSelf();
        break;
    default:
        break;
    }
    return 0;
}

void CPTOPUdpSession::Disconnect(int reason)
{
    if (m_bDisconnected)
        return;
    // Set first, so a repeated failure event or a nested call returns at once instead of closing
    // and deleting twice.
    m_bDisconnected = true;
    {
        // Under the send lock, so no datagram is halfway out.
        CMutexGuard guard(m_pChannelProtocol->GetMutex());
        m_pChannel->Disconnect();
    }
    NotifyDisconnected(reason);
    DeleteSelf();
}

void CPTOPUdpSession::NotifyDisconnected(int reason)
{
    if (m_pCallback != nullptr)
        m_pCallback->OnSessionDisconnected(this, reason);
}

void CPTOPUdpSession::DeleteSelf()
{
    // A nonzero depth means a HandleInput frame of this session is still on the stack.
    if (m_nInputDepth > 0) {
        m_bDeletePending = true;
        return;
    }
    delete this;
}
