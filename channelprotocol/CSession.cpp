#include "channelprotocol/CSession.h"

#include "channelprotocol/CChannelProtocol.h"
#include "channelprotocol/CSessionCallback.h"
#include "platform/FatalError.h"
#include "platform/CMutexGuard.h"
#include "event/CReactor.h"
#include "network/CChannel.h"
#include "platform/CMonotonicClock.h"

namespace {
// Sessions constructed since the library was loaded; part of every id.
std::atomic<uint32_t> s_nSessionCounter(0);
} // namespace

uint32_t CSession::MakeSessionID(int64_t seconds, uint32_t counter)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 65536u + counter);
}

CSession::CSession(CReactor* reactor, CChannel* channel, int maxPackage, int readBufferSize)
    : CEventHandler(reactor), m_nSessionID(0), m_pChannel(channel), m_pCallback(nullptr), m_bDisconnected(false)
{
    uint32_t counter = s_nSessionCounter.fetch_add(1) + 1;
    m_nSessionID = MakeSessionID(CMonotonicClock::WallSeconds(), counter);
    if (channel == nullptr)
        ReportDesignErrorAt("CXTPControl can't use NULL channel", 18, "..\\..\\source\\channelprotocol\\Session");
    m_pChannelProtocol.reset(new CChannelProtocol(reactor, channel, maxPackage, readBufferSize));
    m_pChannelProtocol->SetEventTarget(this);
}

CSession::~CSession()
{
    // The protocol goes first; the channel, closed here, after the body.
    m_pChannelProtocol.reset();
    if (m_pChannel->IsConnected())
        m_pChannel->Disconnect();
}

int CSession::HandleInput()
{
    return m_pChannelProtocol->HandleInput();
}

int CSession::HandleOutput()
{
    return m_pChannelProtocol->HandleOutput();
}

void CSession::GetIds(int* readId, int* writeId)
{
    m_pChannelProtocol->GetIds(readId, writeId);
}

void CSession::OnTimer(int timerId)
{
    // Only a deletion that could not be posted is retried here.
    if (timerId == TIMER_SESSION_DELETE_RETRY && PostEvent(EVENT_SESSION_DELETE, 0, this))
        KillTimer(TIMER_SESSION_DELETE_RETRY);
}

bool CSession::IsForeignThread(const char* operation) const
{
    m_pReactor->AssertInLoopThread(operation);
    return m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread();
}

int CSession::HandleEvent(int eventId, int dwParam, void* pParam)
{
    (void)pParam;
    switch (eventId) {
    case EVENT_SESSION_DISCONNECT:
        // Virtual: the derived session's disconnection, on this thread.
        return Disconnect(dwParam);
    case EVENT_CHANNEL_READ_FAILED:
    case EVENT_CHANNEL_WRITE_FAILED:
        Disconnect(eventId);
        break;
    case EVENT_SESSION_DELETE:
        delete this;
        break;
    default:
        break;
    }
    return 0;
}

int CSession::Disconnect(int reason)
{
    if (IsForeignThread("Session disconnection"))
        return SendEvent(EVENT_SESSION_DISCONNECT, reason, nullptr);
    if (m_bDisconnected.load())
        return 0;
    if (reason == 0) {
        // A failed flush has already ended the session with 0x1002.
        int result = m_pChannelProtocol->Flush();
        if (result < 0)
            return result;
    }
    if (m_bDisconnected.exchange(true))
        return 0;
    {
        // Under the send lock, so no send is halfway through the channel.
        CMutexGuard guard(m_pChannelProtocol->GetMutex());
        m_pChannel->Disconnect();
    }
    NotifyDisconnected(reason);
    if (PostEvent(EVENT_SESSION_DELETE, 0, this))
        return 1;
    // The reactor's event queue is full: retry the deletion from a timer.
    if (m_pReactor->IsCurrentThread())
        SetTimer(TIMER_SESSION_DELETE_RETRY, kSessionDeleteRetryInterval);
    return 0;
}

void CSession::NotifyDisconnected(int reason)
{
    if (m_pCallback != nullptr)
        m_pCallback->OnSessionDisconnected(this, reason);
}
