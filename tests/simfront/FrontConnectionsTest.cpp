// What anyone who reaches a simulated front's port can do to it, without a
// handshake or a login: send packages of any kind (refused to that
// connection alone, never published), open many connections, never read
// the answers (cut off past a cap), or find the front out of descriptors
// (it rests, and serves again once one is free). Both fronts alike; and a
// closed session leaves no secret behind.

#include "simfront/CRawFrontClient.h"
#include "simfront/CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/StreamText.h"
#include "support/UnnamedTempFile.h"
#include "support/Wait.h"

#include "ZEBFieldStructs.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "tools/simfront/CSimMdFront.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/simfront/SimFrontErrors.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/UserMessageTids.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kqtest::WaitUntil;

// One of the two fronts, started with a cap on what a connection may
// leave unread, and a short time for a client that takes none of it.
class CRunningFront
{
    static constexpr int kUnreadCutOffMs = 2000;

public:
    CRunningFront(bool md, size_t maxQueuedBytes, FILE* log)
    {
        if (md) {
            TSimMdFrontOptions options;
            options.maxQueuedBytes = maxQueuedBytes;
            options.unreadCutOffMs = kUnreadCutOffMs;
            m_md.reset(new CSimMdFront(options, log));
            m_front = m_md->GetMdFront()->GetFront();
            m_started = m_md->Start();
        } else {
            TSimFrontOptions options;
            options.users["u1"] = "pass-1";
            options.maxQueuedBytes = maxQueuedBytes;
            options.unreadCutOffMs = kUnreadCutOffMs;
            m_trading.reset(new CSimTradingFront(options, log));
            m_front = m_trading->GetTradingFront()->GetFront();
            m_started = m_trading->Start();
        }
    }
    bool Started() const { return m_started; }
    CTestFront* Front() const { return m_front; }
    // Stops the front and its log, whose lines a thread of its own writes:
    // all of them are in the stream once this returns.
    void Stop()
    {
        if (m_md)
            m_md->Stop();
        else
            m_trading->Stop();
    }

private:
    std::unique_ptr<CSimTradingFront> m_trading;
    std::unique_ptr<CSimMdFront> m_md;
    CTestFront* m_front = nullptr;
    bool m_started = false;
};

// A package of a kind neither front handles.
TTestPackage Unhandled(int32_t requestId, uint16_t series = 1)
{
    TTestPackage p;
    p.tid = TID_ReqQryExchange;
    p.series = series;
    p.requestId = requestId;
    CZEBQryExchangeField query;
    std::memset(&query, 0, sizeof(query));
    p.Add(g_CZEBQryExchangeFieldDescribe.GetFieldID(), testfront::Pack(g_CZEBQryExchangeFieldDescribe, query));
    return p;
}

// Whether the package is the front's refusal of the request: the query's
// own answer, or the error answer to a package that is no request.
bool IsRefusal(const TTestPackage& p, int32_t requestId)
{
    CZEBRspInfoField info;
    return (p.tid == TID_RspQryExchange || p.tid == TID_RspError) && p.requestId == requestId && testfront::Unpack(g_CZEBRspInfoFieldDescribe, p, &info) &&
           info.ErrorID == simfront::kUnsupportedRequest.id;
}

// A fresh connection's request is answered: the front serves.
bool Serves(const CTestFront* front, int32_t requestId)
{
    CRawFrontClient client(front->GetPort());
    return client.Send(Unhandled(requestId)) &&
           client.WaitForPackage([&](const TTestPackage& p) { return IsRefusal(p, requestId); });
}

// The processor time the process has taken so far (user and system), in
// microseconds.
long long ProcessorMicros()
{
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

class FrontConnections : public ::testing::TestWithParam<bool>
{
};

} // namespace

// An order record a bare connection names for the public, private and
// dialog topics (as a front would publish it) reaches no topic: the sender
// alone gets an error answer for each.
TEST_P(FrontConnections, NoPackageOfAClientReachesATopic)
{
    CRunningFront running(GetParam(), 0, nullptr);
    ASSERT_TRUE(running.Started());
    CRawFrontClient raw(running.Front()->GetPort());
    ASSERT_TRUE(raw.IsConnected());
    CZEBOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::strcpy(order.UserID, "u0");
    std::strcpy(order.OrderRef, "1");
    for (uint16_t series : {3, 2, 1}) {
        TTestPackage p;
        p.tid = TID_RtnOrder;
        p.series = series;
        p.requestId = 70 + series;
        p.Add(g_CZEBOrderFieldDescribe.GetFieldID(), testfront::Pack(g_CZEBOrderFieldDescribe, order));
        ASSERT_TRUE(raw.Send(p));
        EXPECT_TRUE(raw.WaitForPackage([&](const TTestPackage& a) { return IsRefusal(a, p.requestId); })) << series;
    }
    for (uint16_t series : {1, 2, 3, 4})
        EXPECT_EQ(running.Front()->GetTopicCount(series), 0u) << series;
    for (const TTestPackage& p : raw.Packages())
        EXPECT_NE(p.tid, TID_RtnOrder);
}

// More connections than one wait used to take (130): the front goes on
// answering.
TEST_P(FrontConnections, ServesMoreConnectionsThanOneWaitUsedToTake)
{
    CRunningFront running(GetParam(), 0, nullptr);
    ASSERT_TRUE(running.Started());
    std::vector<std::unique_ptr<CRawFrontClient>> idle;
    for (int i = 0; i < 140; ++i) {
        idle.emplace_back(new CRawFrontClient(running.Front()->GetPort()));
        ASSERT_TRUE(idle.back()->IsConnected()) << i;
    }
    ASSERT_TRUE(running.Front()->WaitForAccepts(140, kqtest::kWaitCapMs));
    EXPECT_TRUE(Serves(running.Front(), 5));
    // The idle ones stay (the one served goes once the front sees it close).
    EXPECT_TRUE(WaitUntil([&] { return running.Front()->GetOpenConnectionCount() == 140; }));
}

// A client that sends and never reads: past the cap the front cuts it off
// with a log line, keeps a few of its requests only, and serves the others.
TEST_P(FrontConnections, AClientThatDoesNotReadIsCutOffWithALine)
{
    std::string why;
    FILE* log = kqtest::UnnamedTempFile(&why);
    ASSERT_NE(log, nullptr) << why;
    std::string text;
    {
        CRunningFront running(GetParam(), 64 * 1024, log);
        ASSERT_TRUE(running.Started());
        CTestFront* front = running.Front();
        CRawFrontClient silent(front->GetPort(), 4096);
        ASSERT_TRUE(silent.IsConnected());
        ASSERT_TRUE(front->WaitForAccepts(1, kqtest::kWaitCapMs));
        // Far more answers than the cap and the sockets' buffers hold.
        int sent = 0;
        while (sent < 200000 && silent.Send(Unhandled(sent)) && front->GetOpenConnectionCount() == 1)
            ++sent;
        EXPECT_TRUE(WaitUntil([&] { return front->GetOpenConnectionCount() == 0; })) << sent << " sent";
        EXPECT_LE(front->GetRequests().size(), 32u);
        EXPECT_GT(front->GetRequestCount(), 100u); // far more than it keeps
        EXPECT_TRUE(Serves(front, 7));
        running.Stop();
        text = kqtest::StreamText(log);
    }
    fclose(log);
    EXPECT_NE(text.find("cut off conn=1: it "), std::string::npos) << text.substr(0, 2000);
}

// Out of descriptors, the front rests (no busy loop on the failed accept)
// and takes the waiting connections once descriptors are free again.
TEST_P(FrontConnections, OutOfDescriptorsTheFrontRestsThenServes)
{
    CRunningFront running(GetParam(), 0, nullptr);
    ASSERT_TRUE(running.Started());
    CTestFront* front = running.Front();
    // Connected in the listener's backlog before descriptors run out.
    std::vector<std::unique_ptr<CRawFrontClient>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.emplace_back(new CRawFrontClient(front->GetPort()));
        ASSERT_TRUE(waiting.back()->IsConnected());
    }
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int probe = SocketOpen(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    CloseSocket(probe);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe) + 2; // room for two more
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const long long before = ProcessorMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long after = ProcessorMicros();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    // A front that spun on the failed accept would take the whole half second.
    EXPECT_LT(after - before, 200000) << "CPU microseconds while out of descriptors";
    EXPECT_TRUE(front->WaitForAccepts(8, kqtest::kWaitCapMs));
    EXPECT_TRUE(Serves(front, 9));
}

// A client that reads nothing while the front has bytes waiting for it (the
// front's own, with no cap): the front waits for the socket to take them,
// with no busy loop (the keep-alive it owes that client is not due while
// other bytes wait).
TEST(FrontConnectionsBlocked, ASocketThatTakesNothingCostsTheFrontNoProcessorTime)
{
    // The cut-off of a client that leaves its answers unread takes a cap:
    // long past its time, the wait still rests.
    TTestFrontOptions options;
    options.unreadCutOffMs = 100;
    CTestFront front(options);
    ASSERT_TRUE(front.Start());
    CRawFrontClient silent(front.GetPort(), 4096);
    ASSERT_TRUE(silent.IsConnected());
    ASSERT_TRUE(front.WaitForAccepts(1, kqtest::kWaitCapMs));
    // Far more than the sockets' buffers hold.
    std::string bytes = CTestFrontCodec::EncodeKeepAlive();
    while (bytes.size() < 32 * 1024 * 1024)
        bytes += bytes;
    front.SendRawToAll(bytes);
    // Past a keep-alive interval of the front's (1 s): the one it owes the
    // client is due by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const long long before = ProcessorMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long after = ProcessorMicros();
    // A front that spun would take the whole half second.
    EXPECT_LT(after - before, 200000) << "CPU microseconds while the socket takes nothing";
    EXPECT_EQ(front.GetOpenConnectionCount(), 1);
}

// A closed session leaves nothing behind: its secret is forgotten, and a
// new session of the same user is a new login.
TEST(FrontConnectionsClosed, AClosedSessionLeavesNoSecretBehind)
{
    TSimFrontOptions options;
    options.users["trader01"] = "secret-1";
    CSimTradingFront front(options, nullptr);
    ASSERT_TRUE(front.Start());
    CTempDir dir;
    int connection = 0;
    {
        CSimFrontClient client(dir.Prefix(), front.GetAddress(), 1);
        ASSERT_TRUE(client.Authenticate(1, 1));
        ASSERT_TRUE(client.LogIn(1));
        ASSERT_EQ(front.GetTradingFront()->GetLogins().size(), 1u);
        connection = front.GetTradingFront()->GetLogins()[0].connection;
        EXPECT_FALSE(front.GetTradingFront()->GetSecret(connection).empty());
    }
    CTestFront* testFront = front.GetTradingFront()->GetFront();
    ASSERT_TRUE(WaitUntil([&] { return testFront->GetOpenConnectionCount() == 0; }));
    EXPECT_TRUE(front.GetTradingFront()->GetSecret(connection).empty());
}

INSTANTIATE_TEST_SUITE_P(Fronts, FrontConnections, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "md" : "trading"; });
