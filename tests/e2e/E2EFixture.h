#ifndef KQ_E2E_E2EFIXTURE_H
#define KQ_E2E_E2EFIXTURE_H

// The real client stack (session factory, the engine's session wiring, WEVO
// session over compression, XMP and TCP) driven by the engine double on its
// own reactor thread, against test fronts on the loopback address. Time-outs are shortened; a
// test clock lets heartbeat seconds pass at once.

#include "support/ReactorThread.h"
#include "support/ReconnectClock.h"
#include "support/TestClock.h"
#include "event/CSelectReactor.h"
#include "network/CAPIConnecterManager.h"
#include "network/CNetworkFactory.h"
#include "tools/testfront/CStalledListener.h"
#include "tools/testfront/CTestEngine.h"
#include "tools/testfront/CTestFront.h"
#include "tools/testfront/CTestSubscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Reasons with which sessions end.
const int kReasonReadFailed = 0x1001;
const int kReasonHeartbeatTimeout = 0x2001;
const int kReasonErrorPackage = 0x2003;
const int kReasonWevoError = 0xA001;
const int kReasonSequenceGap = 0xA002;

// Generous upper bound for waits that normally end within milliseconds.
const int kWaitMs = 10000;

// The engine double, counting the ends of connect rounds it was told of
// (rounds that ended short, sessions lost) once it has handled them.
class CRoundCountingEngine : public CTestEngine
{
public:
    using CTestEngine::CTestEngine;
    int HandleEvent(int eventId, int dwParam, void* pParam) override
    {
        int result = CTestEngine::HandleEvent(eventId, dwParam, pParam);
        if (eventId == EVENT_CONNECT_ROUND_DONE)
            m_nRoundEnds.fetch_add(1);
        return result;
    }
    int RoundEnds() const { return m_nRoundEnds.load(); }

private:
    std::atomic<int> m_nRoundEnds{0};
};

class E2EFixture : public ::testing::Test
{
protected:
    E2EFixture() : m_reactor(&m_clock), m_turn(&m_reactor) {}

    // Makes the engine (before Start); subscribers for the given series.
    void MakeEngine(uint32_t heartbeatTimeout, std::vector<uint16_t> series = {1, 2, 3, 4})
    {
        m_engine.reset(new CRoundCountingEngine(&m_reactor, heartbeatTimeout));
        m_engine->SetReconnectInterval(100);
        m_engine->SetConnectTimeout(300);
        for (uint16_t s : series) {
            m_subscribers.emplace_back(new CTestSubscriber(s));
            m_engine->AddSubscriber(m_subscribers.back().get());
        }
    }

    CTestFront* AddFront(TTestFrontOptions options = TTestFrontOptions())
    {
        m_fronts.emplace_back(new CTestFront(options));
        EXPECT_TRUE(m_fronts.back()->Start());
        return m_fronts.back().get();
    }

    // Starts the reactor and the engine with the given front addresses.
    void Start(const std::vector<std::string>& addresses)
    {
        for (const std::string& a : addresses)
            m_engine->RegisterFront(a.c_str());
        ASSERT_TRUE(kqtest::StartLoop(&m_reactor));
        m_engine->Start();
    }

    CTestSubscriber* Subscriber(uint16_t series)
    {
        for (auto& s : m_subscribers)
            if (s->GetSequenceSeries() == series)
                return s.get();
        return nullptr;
    }

    // The n-th (from 1) event of a kind that the engine recorded.
    TTestEngineEvent NthEvent(TTestEngineEvent::EKind kind, int n)
    {
        for (const TTestEngineEvent& e : m_engine->GetEvents())
            if (e.kind == kind && --n == 0)
                return e;
        ADD_FAILURE() << "no such event";
        return TTestEngineEvent{kind, 0, -1, 0};
    }

    // Lets heartbeat seconds pass: moves the clock one second at a time,
    // giving the reactor's timer a moment to fire after each step.
    // Each second is seen by the reactor before the next one passes. A
    // turn reads the clock, fires the timers due, then handles the events:
    // a synchronous call may land in a turn that read the clock before the
    // step, so the calls go on until one finds the turn's clock past the
    // step; that turn has fired the timers due by then, however slow the
    // machine.
    void PassSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            m_clock.Advance(1000);
            if (!m_reactor.IsRunning())
                continue;
            uint32_t stepped = m_clock.NowMs();
            ASSERT_TRUE(kqtest::WaitUntil([&] {
                return m_turn.Call([&] { return static_cast<int32_t>(m_reactor.GetClock() - stepped) >= 0 ? 1 : 0; }) ==
                       1;
            }));
        }
    }

    // Waits until the connect thread has finished the round it is in and
    // the reactor has handled what that round handed it: every session the
    // round made has been reported.
    void SettleRound()
    {
        // Synchronous events of the dispatchers themselves, handled after
        // whatever each had queued before.
        m_engine->GetConnectReactor()->SendEvent(nullptr, kqtest::kSettleEvent, 0, nullptr);
        m_turn.Run([] {});
    }

    void TearDown() override
    {
        if (m_engine) {
            m_engine->Shutdown();
        }
        if (m_reactor.IsRunning()) {
            m_reactor.Stop(0);
        }
        m_reactor.Join();
        // Handlers are destroyed only once their reactor no longer runs.
        m_handlers.clear();
        m_engine.reset();
        for (auto& f : m_fronts)
            f->Stop();
    }

    kqtest::RunningClock m_clock;
    CSelectReactor m_reactor;
    // Runs the calls of PassSeconds on the reactor's thread; a handler, so
    // destroyed only after TearDown has stopped the reactor.
    kqtest::RunOnReactor m_turn;
    std::unique_ptr<CRoundCountingEngine> m_engine;
    std::vector<std::unique_ptr<CTestSubscriber>> m_subscribers;
    std::vector<std::unique_ptr<CTestFront>> m_fronts;
    // Test handlers on m_reactor, destroyed after the reactor has stopped.
    std::vector<std::unique_ptr<CEventHandler>> m_handlers;
};

#endif
