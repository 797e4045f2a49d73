#ifndef KQ_TESTS_PTOPUDPCHANNELPROTOCOL_UDPSESSIONTESTSUPPORT_H
#define KQ_TESTS_PTOPUDPCHANNELPROTOCOL_UDPSESSIONTESTSUPPORT_H

// Doubles for the peer-to-peer UDP session tests: a session factory that
// records what happens to its sessions, and an upper layer that records the
// units it is handed.

#include "channelprotocol/CProtocol.h"
#include "datastruct/CPackage.h"
#include "event/CSelectReactor.h"
#include "ptopudpchannelprotocol/CPTOPUdpHeartBeatSession.h"
#include "ptopudpchannelprotocol/CPTOPUdpSession.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionFactory.h"
#include "support/EventRecorder.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Makes heartbeat sessions (heartbeat off), refusing the first few channels
// when asked to; records connections and the reasons of disconnections.
class CRecordingUdpFactory : public CPTOPUdpSessionFactory
{
public:
    CRecordingUdpFactory(CSelectReactor* reactor, int maxSessions)
        : CPTOPUdpSessionFactory(reactor, maxSessions), m_nRefuse(0), m_nRefused(0), m_nCreated(0), m_pCurrent(nullptr)
    {
    }
    // Stopped here, while the recording overrides still exist.
    ~CRecordingUdpFactory() override { Stop(); }

    CPTOPUdpSession* CreateSession(CChannel* channel, bool flag) override
    {
        (void)flag;
        if (m_nRefuse.load() > 0) {
            m_nRefuse--;
            m_nRefused++;
            return nullptr;
        }
        m_nCreated++;
        return new CPTOPUdpHeartBeatSession(m_pReactor, channel);
    }
    void OnSessionConnected(CPTOPUdpSession* session) override
    {
        CPTOPUdpSessionFactory::OnSessionConnected(session);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pCurrent = session;
        }
        m_connected.Add(session->GetSessionID());
    }
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override
    {
        CPTOPUdpSessionFactory::OnSessionDisconnected(session, reason);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pCurrent == session)
                m_pCurrent = nullptr;
        }
        m_reasons.Add(reason);
    }

    // A connection is recorded after it became the current session (the
    // factory's own count goes up before that): wait on this, not on the
    // count, before looking at the current session.
    std::vector<uint32_t> Connected() { return m_connected.Snapshot(); }
    std::vector<int> Reasons() { return m_reasons.Snapshot(); }
    // Writes straight to the current session's channel (as the engine writes
    // its login text); false without a session.
    bool WriteToCurrent(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pCurrent == nullptr)
            return false;
        return m_pCurrent->GetChannel()->Write(static_cast<int>(bytes.size()), bytes.data()) ==
               static_cast<int>(bytes.size());
    }
    // Runs f with the current session under the recording lock.
    template <class F>
    void WithCurrent(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        f(m_pCurrent);
    }

    std::atomic<int> m_nRefuse;
    std::atomic<int> m_nRefused;
    std::atomic<int> m_nCreated;

private:
    kqtest::EventRecorder<uint32_t> m_connected;
    kqtest::EventRecorder<int> m_reasons;
    std::mutex m_mutex; // the current session
    CPTOPUdpSession* m_pCurrent;
};

// An upper layer that keeps a copy of every unit it is handed.
class CRecordingUpper : public CProtocol
{
public:
    explicit CRecordingUpper(CReactor* reactor) : CProtocol(reactor, 0, new CPackage(), nullptr) {}
    int HandlePackage(CPackage* unit) override
    {
        m_units.Add(std::string(unit->Address(), static_cast<size_t>(unit->Length())));
        return 0;
    }
    std::vector<std::string> Units() { return m_units.Snapshot(); }
    size_t Count() { return m_units.Size(); }

private:
    kqtest::EventRecorder<std::string> m_units;
};

#endif
