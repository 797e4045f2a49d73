// Every bad input from the front ends the session with its reason (or is
// dropped where the layer drops it), and nothing worse: the next session
// comes up and works.

#include "E2EFixture.h"
#include "userapi_se/UserMessageTids.h"

#include <random>

class BadInput : public E2EFixture
{
protected:
    void SetUpSession()
    {
        MakeEngine(120);
        m_front = AddFront();
        Start({m_front->GetAddress()});
        ASSERT_TRUE(m_front->WaitForRequests(1, kWaitMs));
    }

    // The stack still works: a package on topic 2 arrives.
    void ExpectDelivery(int count)
    {
        TTestPackage p;
        p.tid = 0xF020;
        p.Add(0x0012, "alive");
        m_front->Publish(2, p);
        EXPECT_TRUE(Subscriber(2)->WaitForCount(count, kWaitMs));
    }

    CTestFront* m_front = nullptr;
};

TEST_F(BadInput, SessionEndingInputsGiveTheirReason)
{
    struct Case
    {
        CTestFront::EMisbehaviour kind;
        int reason;
    } cases[] = {
        {CTestFront::BAD_XMP_CONTENT_LENGTH, kReasonErrorPackage},
        {CTestFront::BAD_XMP_EXTENSION_LENGTH, kReasonErrorPackage},
        {CTestFront::WEVO_LENGTH_BEYOND_UNIT, kReasonWevoError},
        {CTestFront::WEVO_LENGTH_SHORT, kReasonWevoError},
        {CTestFront::BAD_ZERORUN, kReasonWevoError},
        {CTestFront::DROP, kReasonReadFailed},
        {CTestFront::DROP_MID_UNIT, kReasonReadFailed},
    };
    SetUpSession();
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        ASSERT_TRUE(m_engine->WaitForConnected(n, kWaitMs)) << "case " << n;
        ASSERT_TRUE(m_front->WaitForRequests(static_cast<size_t>(n), kWaitMs));
        m_front->Misbehave(c.kind);
        ASSERT_TRUE(m_engine->WaitForDisconnected(n, kWaitMs)) << "case " << n;
        EXPECT_EQ(NthEvent(TTestEngineEvent::DISCONNECTED, n).code, c.reason) << "case " << n;
    }
    ASSERT_TRUE(m_engine->WaitForConnected(n + 1, kWaitMs));
    ASSERT_TRUE(m_front->WaitForRequests(static_cast<size_t>(n + 1), kWaitMs));
    ExpectDelivery(1);
}

// Units too short for their layer are dropped without ending the session;
// a package whose last field runs past its end is delivered, and a reader
// walking its fields stops before the broken one.
TEST_F(BadInput, ShortUnitsAreDroppedAndACutFieldIsNotRead)
{
    SetUpSession();
    m_front->Misbehave(CTestFront::SHORT_COMPRESS_UNIT);
    m_front->Misbehave(CTestFront::SHORT_WEVO_UNIT);
    m_front->Misbehave(CTestFront::FIELD_BEYOND_PACKAGE);
    ExpectDelivery(1);
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::DISCONNECTED), 0);
    // The answer to the login-like package, then the package with the cut field.
    std::vector<TTestPackage> packages = m_engine->GetPackages();
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].tid, TID_RspUserLogin);
    EXPECT_EQ(packages[1].tid, CTestFront::kGarbledTid);
    ASSERT_EQ(packages[1].fields.size(), 1u);
    EXPECT_EQ(packages[1].fields[0].data, std::string(8, 'x'));
}

// Random bytes: whatever they do, the session ends or goes on cleanly, and
// a new session always works afterwards.
TEST_F(BadInput, RandomBytesEndNothingButTheSession)
{
    SetUpSession();
    std::mt19937 rng(2024);
    for (int round = 0; round < 12; ++round) {
        int connected = m_engine->CountEvents(TTestEngineEvent::CONNECTED);
        std::string bytes(8 + rng() % 6000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        // Plausible headers now and then, so that the upper layers see junk too.
        if (round % 2 == 0) {
            bytes[0] = 2;
            bytes[1] = 0;
            bytes[2] = 0;
            bytes[3] = static_cast<char>(40 + rng() % 200);
            bytes[4] = 1;
            bytes[5] = static_cast<char>(round % 4 == 0 ? 3 : 0);
        }
        m_front->SendRawToAll(bytes);
        // Either the session ends, or it is told to by a drop.
        if (!m_engine->WaitForDisconnected(connected, 300))
            m_front->Misbehave(CTestFront::DROP);
        ASSERT_TRUE(m_engine->WaitForDisconnected(connected, kWaitMs));
        ASSERT_TRUE(m_engine->WaitForConnected(connected + 1, kWaitMs));
        ASSERT_TRUE(m_front->WaitForRequests(static_cast<size_t>(connected + 1), kWaitMs));
    }
    ExpectDelivery(1);
}
