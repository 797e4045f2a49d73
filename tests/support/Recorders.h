#ifndef KQ_TESTS_SUPPORT_RECORDERS_H
#define KQ_TESTS_SUPPORT_RECORDERS_H

// Test kit: recording doubles, safe to fill on one thread and read on
// another (read through the snapshot accessors while a loop runs); they
// keep their records in an EventRecorder.
//   RecordingHandler         - an event handler that records (event id,
//                              parameter) of every event it gets.
//   RecordingSessionCallback - a session callback that records connections,
//                              disconnections with their reasons and warnings.

#include "channelprotocol/CSession.h"
#include "channelprotocol/CSessionCallback.h"
#include "event/CEventHandler.h"
#include "network/CChannel.h"
#include "support/EventRecorder.h"

#include <atomic>
#include <utility>
#include <vector>

namespace kqtest {

class RecordingHandler : public CEventHandler
{
public:
    explicit RecordingHandler(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        (void)pParam;
        m_events.Add(std::make_pair(eventId, dwParam));
        return 0;
    }
    std::vector<std::pair<int, int>> Events() { return m_events.Snapshot(); }
    void Clear() { m_events.Clear(); }

private:
    EventRecorder<std::pair<int, int>> m_events;
};

struct TSessionWarning
{
    CSession* session;
    int eventId;
    int param;
};

class RecordingSessionCallback : public CSessionCallback
{
public:
    void OnSessionConnected(CSession* session) override { m_connected.Add(session); }
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        m_bChannelConnectedAtNotify.store(session->GetChannel()->IsConnected());
        m_disconnects.Add(std::make_pair(session, reason));
    }
    void OnSessionWarning(CSession* session, int eventId, int param) override
    {
        m_warnings.Add(TSessionWarning{session, eventId, param});
    }

    std::vector<CSession*> Connected() { return m_connected.Snapshot(); }
    // (session, reason) per disconnection, in order.
    std::vector<std::pair<CSession*, int>> Disconnects() { return m_disconnects.Snapshot(); }
    std::vector<int> Reasons()
    {
        std::vector<int> reasons;
        for (const auto& d : m_disconnects.Snapshot())
            reasons.push_back(d.second);
        return reasons;
    }
    std::vector<TSessionWarning> Warnings() { return m_warnings.Snapshot(); }
    // Whether the channel still counted as connected at the last notice.
    bool ChannelConnectedAtNotify() { return m_bChannelConnectedAtNotify.load(); }
    void Clear()
    {
        m_connected.Clear();
        m_disconnects.Clear();
        m_warnings.Clear();
    }

private:
    EventRecorder<CSession*> m_connected;
    EventRecorder<std::pair<CSession*, int>> m_disconnects;
    EventRecorder<TSessionWarning> m_warnings;
    std::atomic<bool> m_bChannelConnectedAtNotify{true};
};

} // namespace kqtest

#endif
