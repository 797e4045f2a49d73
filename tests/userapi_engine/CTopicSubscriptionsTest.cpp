// The topics' subscriptions beside the reactor's day change and
// dissemination: a subscription made at any moment joins on the local
// trading day, and no flow file's open or write holds the map a login reads.

#include "datastruct/CFieldSetIterator.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "support/CTempDir.h"
#include "support/FlowFileBytes.h"
#include "support/Wait.h"
#include "userapi_se/CQuarnUserFlow.h"
#include "userapi_se/CTopicSubscriptions.h"
#include "userapi_se/UserMessageTids.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

const uint16_t kYesterday = 17000;
const uint16_t kToday = 17001;

// A flow's next file write, once armed, stops until the test lets it go.
struct THeldWrite
{
    kqtest::Gate inWrite;
    kqtest::Gate letGo;
    std::atomic<bool> armed{false};
};

class CHeldWriteFlow : public CQuarnUserFlow
{
public:
    explicit CHeldWriteFlow(THeldWrite* hold)
    {
        SetBeforeHeaderWrite([hold] {
            if (!hold->armed.exchange(false))
                return;
            hold->inWrite.Open();
            // Longer than any wait of the test: held until it lets go.
            hold->letGo.Wait(3 * kqtest::kWaitCapMs);
        });
    }
};

// Subscriptions whose private (2) and public (3) flows stop in a write
// the test arms (held[topic], which outlives the flows).
class CHeldWriteTopics : public CTopicSubscriptions
{
public:
    CHeldWriteTopics(const std::string& flowPath, THeldWrite* held)
        : CTopicSubscriptions(flowPath.c_str(), nullptr), m_pHeld(held)
    {
    }

protected:
    CQuarnUserFlow* NewTopicFlow(uint16_t topic) override { return new CHeldWriteFlow(&m_pHeld[topic]); }

private:
    THeldWrite* m_pHeld;
};

// A flow folder and the subscriptions on it, with a held write per topic.
struct TTopicsOnAFolder
{
    CTempDir dir;
    THeldWrite held[4];
    std::unique_ptr<CHeldWriteTopics> topics;

    // Yesterday's local day; the topics' files as it left them (privateDay:
    // the private one's day) or none.
    explicit TTopicsOnAFolder(bool keptCounts, uint16_t privateDay = kYesterday)
    {
        WriteFile(dir.File("TradingDay.con"), Header(kYesterday, 0));
        if (keptCounts) {
            WriteFile(dir.File("Private.con"), Header(privateDay, 5));
            WriteFile(dir.File("Public.con"), Header(kYesterday, 5));
        }
        topics.reset(new CHeldWriteTopics(dir.Prefix(), held));
        EXPECT_EQ(topics->GetFlowFailure(), "");
    }

    // What a login asks for each topic: the resume points it carries.
    std::map<int, int> LoginAsks()
    {
        CWEVOPackage login;
        login.AllocateMax(4000, 100);
        login.PreparePackage(TID_ReqUserLogin, 'L', 0x11);
        EXPECT_EQ(topics->AddResumePoints(&login, nullptr), 0);
        std::map<int, int> asks;
        CFieldSetIterator it;
        it.InitFiltered(login.Address(), login.Address() + login.Length(), &g_CZEBDisseminationFieldDescribe);
        for (; it.HasCurrent(); it.Next()) {
            CZEBDisseminationField entry;
            memset(&entry, 0, sizeof(entry));
            it.Retrieve(&entry);
            asks[entry.SequenceSeries] = entry.SequenceNo;
        }
        return asks;
    }

    // The front's dissemination: the private topic's count.
    void DisseminatePrivate(int32_t count)
    {
        CWEVOPackage package;
        package.AllocateMax(4000, 100);
        package.PreparePackage(TID_RtnDissemination, 'L', 0x11);
        CZEBDisseminationField entry;
        memset(&entry, 0, sizeof(entry));
        entry.SequenceSeries = 2;
        entry.SequenceNo = count;
        ASSERT_GE(package.AddStruct(&g_CZEBDisseminationFieldDescribe, &entry), 0);
        topics->TruncateFlows(&package);
    }

    // Runs holder on a thread of its own until it stops in the write armed
    // for the topic, then other on another: true when other ended while the
    // write was held. Both have ended on return.
    bool EndsWhileHeld(int topic, const std::function<void()>& holder, const std::function<void()>& other)
    {
        THeldWrite* hold = &held[topic];
        hold->armed = true;
        std::thread holding(holder);
        bool stopped = hold->inWrite.Wait();
        std::atomic<bool> done{false};
        std::thread running([&] {
            other();
            done = true;
        });
        bool ended = stopped && kqtest::WaitUntil([&] { return done.load(); });
        hold->letGo.Open();
        running.join();
        holding.join();
        EXPECT_TRUE(stopped) << "the write was never held";
        return ended;
    }
};

const std::map<int, int> kEveryTopicFromZero = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};

} // namespace

// A login brings a new day while a topic is subscribed after Init. The
// reactor stops in the day change's write of Public.con; the private topic
// subscribed meanwhile joins on the new day, its count restarted, as one
// subscribed before Init would.
TEST(CTopicSubscriptionsTest, ASubscriptionWhileTheDayChangeWritesJoinsOnTheNewDay)
{
    TTopicsOnAFolder f(true);
    f.topics->SubscribePublic(1);
    EXPECT_TRUE(f.EndsWhileHeld(
        3, [&] { f.topics->ChangeTradingDay(kToday); }, [&] { f.topics->SubscribePrivate(1); }));
    EXPECT_EQ(f.topics->GetTradingDayPhase(), kToday);
    EXPECT_EQ(ReadFile(f.dir.File("Private.con")), Header(kToday, 0));
    EXPECT_EQ(ReadFile(f.dir.File("Public.con")), Header(kToday, 0));
    EXPECT_EQ(f.LoginAsks(), kEveryTopicFromZero);
}

// The other way round: the subscription stops in its write of the local
// day (its file kept a day older still) while the whole day change runs;
// it joins on the new day all the same.
TEST(CTopicSubscriptionsTest, ASubscriptionWritingItsDayAsTheDayChangesJoinsOnTheNewDay)
{
    TTopicsOnAFolder f(true, kYesterday - 1);
    f.topics->SubscribePublic(1);
    EXPECT_TRUE(f.EndsWhileHeld(
        2, [&] { f.topics->SubscribePrivate(1); }, [&] { f.topics->ChangeTradingDay(kToday); }));
    EXPECT_EQ(ReadFile(f.dir.File("Private.con")), Header(kToday, 0));
    EXPECT_EQ(ReadFile(f.dir.File("Public.con")), Header(kToday, 0));
    EXPECT_EQ(f.LoginAsks(), kEveryTopicFromZero);
}

// A login reads the subscriber map while a flow file is opened or written
// for each of the map's other users: it never waits for that file.
TEST(CTopicSubscriptionsTest, ALoginNeverWaitsOnAFlowFileTheTopicsOpenOrWrite)
{
    typedef void (*TStep)(TTopicsOnAFolder*);
    struct TCase
    {
        const char* name;
        TStep before;
        int heldTopic;
        TStep held; // stops in the topic's armed write
        const char* file;
        std::string after;
    };
    const TCase cases[] = {
        // (A new file: its header is written as it is opened.)
        {"a subscription's open", [](TTopicsOnAFolder*) {}, 2,
         [](TTopicsOnAFolder* f) { f->topics->SubscribePrivate(1); }, "Private.con", Header(kYesterday, 0)},
        {"the day change", [](TTopicsOnAFolder* f) { f->topics->SubscribePublic(1); }, 3,
         [](TTopicsOnAFolder* f) { f->topics->ChangeTradingDay(kToday); }, "Public.con", Header(kToday, 0)},
        {"a dissemination", [](TTopicsOnAFolder* f) { f->topics->SubscribePrivate(1); }, 2,
         [](TTopicsOnAFolder* f) { f->DisseminatePrivate(9); }, "Private.con", Header(kYesterday, 9)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTopicsOnAFolder f(false);
        c.before(&f);
        std::map<int, int> asks;
        EXPECT_TRUE(f.EndsWhileHeld(
            c.heldTopic, [&] { c.held(&f); }, [&] { asks = f.LoginAsks(); }));
        EXPECT_EQ(asks.count(1), 1u);
        EXPECT_EQ(ReadFile(f.dir.File(c.file)), c.after);
    }
}
