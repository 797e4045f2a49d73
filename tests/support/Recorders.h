#ifndef KQ_TESTS_SUPPORT_RECORDERS_H
#define KQ_TESTS_SUPPORT_RECORDERS_H

// Test kit: recording doubles, safe to fill on one thread and read on
// another (read through the snapshot accessors while a loop runs).
//   RecordingHandler         - an event handler that records (event id,
//                              parameter) of every event it gets.
//   RecordingSessionCallback - a session callback that records connections,
//                              disconnections with their reasons and warnings.

#include "channelprotocol/CSession.h"
#include "channelprotocol/CSessionCallback.h"
#include "event/CEventHandler.h"
#include "network/CChannel.h"

#include <mutex>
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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::make_pair(eventId, dwParam));
        return 0;
    }
    std::vector<std::pair<int, int>> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_events;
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
    void OnSessionConnected(CSession* session) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected.push_back(session);
    }
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disconnects.push_back(std::make_pair(session, reason));
        m_bChannelConnectedAtNotify = session->GetChannel()->IsConnected();
    }
    void OnSessionWarning(CSession* session, int eventId, int param) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_warnings.push_back(TSessionWarning{session, eventId, param});
    }

    std::vector<CSession*> Connected()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connected;
    }
    // (session, reason) per disconnection, in order.
    std::vector<std::pair<CSession*, int>> Disconnects()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_disconnects;
    }
    std::vector<int> Reasons()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> reasons;
        for (const auto& d : m_disconnects)
            reasons.push_back(d.second);
        return reasons;
    }
    std::vector<TSessionWarning> Warnings()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_warnings;
    }
    // Whether the channel still counted as connected at the last notice.
    bool ChannelConnectedAtNotify()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bChannelConnectedAtNotify;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected.clear();
        m_disconnects.clear();
        m_warnings.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<CSession*> m_connected;
    std::vector<std::pair<CSession*, int>> m_disconnects;
    std::vector<TSessionWarning> m_warnings;
    bool m_bChannelConnectedAtNotify = true;
};

} // namespace kqtest

#endif
