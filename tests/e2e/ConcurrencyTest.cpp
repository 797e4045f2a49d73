// Requests from several threads at once: through the request flows and
// straight through the session, while the reactor publishes.

#include "E2EFixture.h"

#include <atomic>
#include <set>

class Concurrency : public E2EFixture
{
};

TEST_F(Concurrency, SendsFromSeveralThreadsArriveWholeAndNumbered)
{
    MakeEngine(120);
    TTestFrontOptions options;
    options.echoUnscripted = false;
    CTestFront* front = AddFront(options);
    Start({front->GetAddress()});
    // Waiting for the first request before any thread sends keeps it at the front of what the
    // front records, so the checks below skip index 0 and count it once in total.
    ASSERT_TRUE(front->WaitForRequests(1, kWaitMs));

    const int kThreads = 4;
    const int kPerThread = 150;
    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int id = t * 100000 + i;
                TTestPackage p;
                p.requestId = id;
                p.Add(0x0101, std::string(20 + (id % 200), static_cast<char>('a' + t)));
                uint16_t series = 0;
                // Each thread cycles through series 1, series 4, and a direct send with no series.
                switch (i % 3) {
                case 0:
                    series = 1;
                    p.tid = 0x100A;
                    break;
                case 1:
                    series = 4;
                    p.tid = 0x8001;
                    break;
                default:
                    p.tid = 0x4401;
                    break;
                }
                int r = series != 0 ? m_engine->AppendRequest(series, p) : m_engine->SendDirect(p);
                if (r != 0)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    size_t total = 1 + kThreads * kPerThread;
    ASSERT_TRUE(front->WaitForRequests(total, kWaitMs));
    std::vector<TTestFrontRequest> got = front->GetRequests();
    EXPECT_EQ(got.size(), total);
    EXPECT_EQ(front->GetProtocolErrorCount(), 0);

    std::set<int> ids;
    // Indexed by series. Sends from all threads share each series' numbering, so arrival order
    // must run 1, 2, 3 on each series with no gap or repeat.
    uint32_t next[5] = {0, 1, 1, 1, 1};
    for (size_t i = 1; i < got.size(); ++i) {
        const TTestPackage& p = got[i].package;
        ids.insert(p.requestId);
        int t = p.requestId / 100000;
        ASSERT_EQ(p.fields.size(), 1u);
        EXPECT_EQ(p.fields[0].data, std::string(20 + (p.requestId % 200), static_cast<char>('a' + t)));
        if (p.series == 0) {
            EXPECT_EQ(p.tid, 0x4401u);
            EXPECT_EQ(p.seq, 0u);
        } else {
            ASSERT_TRUE(p.series == 1 || p.series == 4);
            EXPECT_EQ(p.seq, next[p.series]++);
        }
    }
    // A lost or duplicated id would make the set smaller than the number of sends.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(m_engine->CountEvents(TTestEngineEvent::DISCONNECTED), 0);
}
