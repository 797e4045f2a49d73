#include "tests/userapi_engine/UserApiTestSupport.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

const int kUnsentErrorId = 4041;
const char kUnsentErrorMsg[] = "ZRN:API request not sent: connection lost";

// Most requests a test sends before the flow refuses: far more than the
// dialog flow (10000) and the loopback socket buffers hold together.
const int kMaxAttempts = 400000;

std::set<int> RequestIdsFrom(CTestFront* front, int connection)
{
    std::set<int> ids;
    for (const TTestFrontRequest& r : front->GetRequests())
        if (r.connection == connection &&
            (r.package.tid == TID_ReqInputOrder || r.package.tid == TID_ReqQryMaxOrderVolume))
            ids.insert(static_cast<int>(r.package.requestId));
    return ids;
}

} // namespace

// The front stops reading while orders keep coming: the sockets fill, the
// send cache holds a batch (the last of it partly written) and the dialog
// flow fills until it refuses. Then the front ends the connection, and once
// the client has closed its end the front reads every byte the client wrote.
// Each accepted request either arrived whole or is reported once as not
// sent, never both and never neither; none of those reported goes out on
// the next session.
TEST_F(UserApiFixture, EveryAcceptedRequestIsWrittenWholeOrReportedOnce)
{
    Connect();
    CTestFront* front = m_front->GetFront();
    const int first = front->GetRequests().back().connection;
    // One query in the query flow, the rest orders; distinct request ids.
    front->StopReading();
    std::vector<int> accepted;
    int nextId = 1000;
    ASSERT_EQ(m_api->Query("q", nextId), 0);
    accepted.push_back(nextId++);
    for (int i = 0; i < kMaxAttempts; ++i, ++nextId) {
        if (m_api->Order("o", nextId) != 0)
            break;
        accepted.push_back(nextId);
    }
    ASSERT_LT(static_cast<int>(accepted.size()), kMaxAttempts) << "the dialog flow never filled";

    front->EndWriting();
    ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));
    EXPECT_EQ(m_log.Named("OnFrontDisconnected")[0].value, 0x1001);
    front->ResumeReading();
    ASSERT_TRUE(front->WaitFor([&] { return !front->IsConnected(first); }, kWaitMs));
    // The reports come right after OnFrontDisconnected, before the library
    // connects again.
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 2));

    std::set<int> received = RequestIdsFrom(front, first);
    std::map<int, int> reported;
    for (const TUserEvent& e : m_log.Named("OnRspError")) {
        EXPECT_EQ(e.errorId, kUnsentErrorId);
        EXPECT_EQ(e.errorMsg, kUnsentErrorMsg);
        EXPECT_TRUE(e.isLast);
        ++reported[e.requestId];
    }
    // Some went out, some were left in the flow.
    EXPECT_FALSE(received.empty());
    EXPECT_FALSE(reported.empty());
    int neither = 0;
    int both = 0;
    for (int id : accepted) {
        bool got = received.count(id) != 0;
        auto it = reported.find(id);
        bool told = it != reported.end();
        neither += !got && !told;
        both += got && told;
        if (told) {
            EXPECT_EQ(it->second, 1) << "request " << id << " reported more than once";
        }
    }
    EXPECT_EQ(neither, 0);
    EXPECT_EQ(both, 0);
    EXPECT_EQ(received.size() + reported.size(), accepted.size());

    // The next session sends nothing of what was reported: only the order
    // sent on it arrives there.
    ASSERT_EQ(m_api->Order("after", nextId), 0);
    // (Answers to orders of the first session that the front took in after
    // the loss come on this session too, on the dialog topic.)
    ASSERT_TRUE(m_log.WaitForCount(
        [&](const TUserEvent& e) { return e.name == "OnRspInputOrder" && e.requestId == nextId; }, 1, kWaitMs));
    std::set<int> later;
    for (const TTestFrontRequest& r : front->GetRequests())
        if (r.connection != first && (r.package.tid == TID_ReqInputOrder || r.package.tid == TID_ReqQryMaxOrderVolume))
            later.insert(static_cast<int>(r.package.requestId));
    EXPECT_EQ(later, std::set<int>{nextId});
}

// A session lost with nothing waiting reports nothing.
TEST_F(UserApiFixture, ALostSessionWithEveryRequestWrittenReportsNothing)
{
    Connect();
    ASSERT_EQ(m_api->Order("o", 5), 0);
    ASSERT_TRUE(m_log.WaitCount("OnRspInputOrder", 1));
    m_front->GetFront()->Misbehave(CTestFront::DROP);
    ASSERT_TRUE(m_log.WaitCount("OnFrontDisconnected", 1));
    ASSERT_TRUE(m_log.WaitCount("OnFrontConnected", 2));
    EXPECT_EQ(m_log.Count("OnRspError"), 0);
}
