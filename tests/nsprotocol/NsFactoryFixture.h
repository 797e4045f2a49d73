#ifndef KQ_TESTS_NSPROTOCOL_NSFACTORYFIXTURE_H
#define KQ_TESTS_NSPROTOCOL_NSFACTORYFIXTURE_H

// A name-server session factory with the engine's part reduced to what the
// lookup relies on: every front a name server names is recorded and
// registered, sessions are plain sessions on the channel, and round ends
// are recorded with the phase they arrived in.

#include "support/EventRecorder.h"
#include "support/ReconnectClock.h"
#include "support/SessionFactoryShutdown.h"
#include "channelprotocol/CSession.h"
#include "event/CSelectReactor.h"
#include "network/CAPIConnecterManager.h"
#include "network/CChannel.h"
#include "network/TFrontEntry.h"
#include "nsprotocol/CNsSessionFactory.h"

#include <gtest/gtest.h>

#include "platform/SocketApi.h"
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TNsRecord
{
    std::string kind; // front, created, connected, disconnected, round_done
    std::string text; // front address
    int port;         // peer port (created)
    int param;        // round_done parameter / disconnect reason
    bool nsPhase;     // round_done: phase when it arrived
};

class CNsRecorder : public kqtest::EventRecorder<TNsRecord>
{
public:
    int Count(const std::string& kind) const { return CountIf(Is(kind)); }
    bool WaitFor(const std::string& kind, int n, int capMs = kqtest::kWaitCapMs) const
    {
        return WaitForCount(Is(kind), n, capMs);
    }
    std::vector<std::string> Fronts() const
    {
        std::vector<std::string> fronts;
        for (const TNsRecord& r : Where(Is("front")))
            fronts.push_back(r.text);
        return fronts;
    }

private:
    static Match Is(const std::string& kind)
    {
        return [kind](const TNsRecord& r) { return r.kind == kind; };
    }
};

inline int NsPeerPort(int fd)
{
    struct sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
}

class CTestNsFactory : public CNsSessionFactory
{
public:
    CTestNsFactory(CReactor* reactor, CNsRecorder* recorder) : CNsSessionFactory(reactor, 1), m_pRecorder(recorder) {}

    void RegisterFront(const char* address) override
    {
        m_pRecorder->Add(TNsRecord{"front", address, 0, 0, false});
        CAPISessionFactory::RegisterFront(address);
    }
    CSession* CreateSession(CChannel* channel, int flag) override
    {
        (void)flag;
        m_pRecorder->Add(TNsRecord{"created", "", NsPeerPort(channel->GetId()), 0, false});
        return new CSession(m_pReactor, channel, 4096);
    }
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        if (eventId == EVENT_CONNECT_ROUND_DONE) {
            m_pRecorder->Add(TNsRecord{"round_done", "", 0, dwParam, IsNameServerPhase()});
            m_attempts.Ended();
        }
        return CNsSessionFactory::HandleEvent(eventId, dwParam, pParam);
    }
    // Every reconnect step asks for a round while no lookup session is open
    // (the tests that count attempts have none).
    void OnTimer(int timerId) override
    {
        if (timerId == TIMER_RECONNECT)
            m_attempts.Asked();
        CNsSessionFactory::OnTimer(timerId);
    }
    const kqtest::CAttemptCounter& Attempts() const { return m_attempts; }
    void OnSessionConnected(CSession* session) override
    {
        CAPISessionFactory::OnSessionConnected(session);
        m_pRecorder->Add(TNsRecord{"connected", "", 0, 0, false});
    }
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        m_pRecorder->Add(TNsRecord{"disconnected", "", 0, reason, false});
        CAPISessionFactory::OnSessionDisconnected(session, reason);
    }

private:
    CNsRecorder* m_pRecorder;
    kqtest::CAttemptCounter m_attempts;
};

class NsFactoryFixture : public ::testing::Test
{
protected:
    // The reactor on the given clock (the monotonic clock by default).
    explicit NsFactoryFixture(CMonotonicClock* clock = nullptr) : m_reactor(clock) {}
    void SetUp() override { ASSERT_TRUE(m_reactor.Create()); }
    void TearDown() override { Shutdown(); }

    CTestNsFactory* Make(int nsTimeoutMs = 3000, int reconnectMs = 50)
    {
        m_factory.reset(new CTestNsFactory(&m_reactor, &m_recorder));
        m_factory->SetNameServerTimeout(nsTimeoutMs);
        m_factory->SetReconnectInterval(reconnectMs);
        m_factory->SetConnectTimeout(2000);
        m_factory->GetNameServerConnecter()->SetConnectTimeout(2000);
        return m_factory.get();
    }

    // Ends the connect thread, then the reactor, then what the factory
    // holds; the reactor runs once more to delete the sessions.
    void Shutdown()
    {
        if (m_bShutdown)
            return;
        m_bShutdown = true;
        kqtest::ShutdownSessionFactory(m_factory.get(), &m_reactor);
        m_factory.reset();
    }

    CSelectReactor m_reactor;
    CNsRecorder m_recorder;
    std::unique_ptr<CTestNsFactory> m_factory;
    bool m_bShutdown = false;
};

#endif
