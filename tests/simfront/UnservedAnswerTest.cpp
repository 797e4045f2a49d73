// Every request the trader API sends, and every one the market-data API
// sends, gets exactly one closing answer (the last mark) from the simulated
// fronts, served or not, in the form the generated tables give its answer;
// and the request after it is taken at once: a query the front does not
// serve ends the client's wait for it as a served one does.
//
// The lists are the facades' own methods (the generated slot lists), each
// sent through the user API slot it is bound to with a zeroed structure.

#include "CSimFrontClient.h"
#include "support/CTempDir.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include "tools/simfront/CSimMdFront.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/simfront/SimFrontErrors.h"
#include "userapi_se/CRecordingUserSpi.h"
#include "userapi_se/UserMessageTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using kqtest::WaitUntil;

// Sends one request through the user API with a zeroed structure (or one
// instrument) and the request identifier; returns what the method returns.
typedef std::function<int(CQuarnWevoUserApi* api, int requestId)> TSend;

template <class T>
TSend Sender(int (CQuarnWevoUserApi::*method)(T*, int))
{
    return [method](CQuarnWevoUserApi* api, int requestId) {
        T field;
        std::memset(&field, 0, sizeof(field));
        return (api->*method)(&field, requestId);
    };
}
TSend Sender(int (CQuarnWevoUserApi::*method)(char* [], int))
{
    return [method](CQuarnWevoUserApi* api, int) {
        char id[] = "510050";
        char* ids[] = {id};
        return (api->*method)(ids, 1);
    };
}
// Any other method sends no request of this form.
template <class M>
TSend Sender(M)
{
    return TSend();
}

// The user API's methods that send a request, by slot.
const std::map<int, TSend>& SendersBySlot()
{
    static const std::map<int, TSend> kSenders = [] {
        std::map<int, TSend> senders;
#define KQ_USER_API_SLOT(slot, name)                                                                                  \
    if (TSend send = Sender(&CQuarnWevoUserApi::name))                                                                \
        senders[slot] = send;
#include "userapi_se/UserApiSlots.inc"
#undef KQ_USER_API_SLOT
        return senders;
    }();
    return kSenders;
}

struct TFacadeRequest
{
    std::string name;
    int userSlot;
    TSend send;
};

// The requests of one facade in slot order: its methods bound to a user API
// slot that sends one.
std::vector<TFacadeRequest> FacadeRequests(bool trader)
{
    std::vector<TFacadeRequest> requests;
    auto add = [&](bool ofTrader, const char* name, int userSlot) {
        auto it = SendersBySlot().find(userSlot);
        if (ofTrader == trader && it != SendersBySlot().end())
            requests.push_back({name, userSlot, it->second});
    };
#define KQ_TRADER_API(slot, name, result, params, args, userSlot, local) add(true, #name, userSlot);
#define KQ_MD_API(slot, name, result, params, args, userSlot, local) add(false, #name, userSlot);
#include "userapi_se/FacadeSlots.inc"
#undef KQ_TRADER_API
#undef KQ_MD_API
    return requests;
}

// The request of a user API slot in the generated tables, or null.
const TRequestAnswer* RequestOf(int userSlot)
{
    for (const TRequestAnswer& request : g_RequestAnswers)
        if (request.nSlot == userSlot)
            return &request;
    return nullptr;
}

// The calls with the last mark among those recorded.
std::vector<TRecordedUserCall> Closing(const std::vector<TRecordedUserCall>& calls)
{
    std::vector<TRecordedUserCall> closing;
    for (const TRecordedUserCall& call : calls)
        if (call.bIsLast)
            closing.push_back(call);
    return closing;
}

std::vector<TRecordedUserCall> ClosingOf(const std::vector<TRecordedUserCall>& calls, int requestId)
{
    std::vector<TRecordedUserCall> closing;
    for (const TRecordedUserCall& call : Closing(calls))
        if (call.nRequestID == requestId)
            closing.push_back(call);
    return closing;
}

} // namespace

TEST(UnservedAnswer, EveryTraderRequestGetsOneClosingAnswerAndAnOrderQueryRightAfterIsTaken)
{
    const std::vector<TFacadeRequest> requests = FacadeRequests(true);
    ASSERT_EQ(requests.size(), 87u) << "the trader API's Req methods";

    TSimFrontOptions options;
    options.users["trader01"] = "secret-1";
    CSimTradingFront front(options, nullptr);
    ASSERT_TRUE(front.Start());
    CTempDir dir;
    // The throttle's seconds pass when the test says: one query a second is
    // taken, and one whose answer has not ended keeps the next out.
    kqtest::ManualClock clock;
    CSimFrontClient client(dir.Prefix(), front.GetAddress(), 0, "trader01", &clock);
    ASSERT_TRUE(client.Authenticate(1, 1));
    ASSERT_TRUE(client.LogIn(1));
    ASSERT_EQ(client.Calls("OnRspUserLogin").back().RspInfo.ErrorID, 0);
    CQuarnWevoUserApi* api = client.Api();

    size_t queries = 0, ownAnswers = 0, refused = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const TFacadeRequest& r = requests[i];
        SCOPED_TRACE(r.name);
        const int requestId = 1000 + static_cast<int>(i);
        const int followId = 5000 + static_cast<int>(i);
        // The callback of the request's own answer, as the tables give it.
        const TRequestAnswer* request = RequestOf(r.userSlot);
        ASSERT_NE(request, nullptr);
        ASSERT_NE(request->nRspTID, 0u);
        // The engine takes some answers itself (authentication, login,
        // password changes): their callbacks are its own.
        const THandlerEntry* entry = FindHandlerEntry(request->nRspTID);
        const std::string answer = entry != nullptr ? entry->pszCallback : "";
        const bool isQuery = request->nFlow == REQUEST_FLOW_QUERY;
        queries += isQuery ? 1 : 0;

        clock.Advance(1000);
        ASSERT_EQ(r.send(api, requestId), 0);
        ASSERT_TRUE(WaitUntil([&] { return !ClosingOf(client.Calls(), requestId).empty(); }));
        clock.Advance(1000);
        CZEBQryOrderField query;
        std::memset(&query, 0, sizeof(query));
        const int rc = api->ReqQryOrder(&query, followId);
        EXPECT_EQ(rc, 0) << "the order query right after its answer";
        if (rc != 0) {
            // The throttle's wait runs out, so that the next request is
            // tried alone.
            clock.Advance(31000);
            continue;
        }
        // The front answers a connection's requests in order, and the query
        // topic comes to the client after the dialog topic: once the order
        // query's answer has ended, every answer of the request is in.
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<TRecordedUserCall> last = ClosingOf(client.Calls(), followId);
            return !last.empty() && last.back().Name == "OnRspQryOrder";
        }));
        const std::vector<TRecordedUserCall> closing = ClosingOf(client.Calls(), requestId);
        ASSERT_EQ(closing.size(), 1u);
        if (!answer.empty()) {
            EXPECT_EQ(closing[0].Name, answer);
        } else {
            EXPECT_EQ(closing[0].Name.rfind("OnRsp", 0), 0u) << closing[0].Name;
            EXPECT_NE(closing[0].Name, "OnRspError");
        }
        if (closing[0].RspInfo.ErrorID == simfront::kUnsupportedRequest.id) {
            ++refused;
            EXPECT_STREQ(closing[0].RspInfo.ErrorMsg, simfront::kUnsupportedRequest.message);
            if (isQuery) {
                EXPECT_FALSE(closing[0].bHasField) << "a query's refusal has no row";
            }
        }
        ownAnswers += closing[0].Name == answer || (answer.empty() && closing[0].Name != "OnRspError") ? 1 : 0;
    }
    EXPECT_EQ(queries, 57u);
    EXPECT_EQ(ownAnswers, requests.size());
    // Those it serves: authentication, login, logout, the two password
    // changes, orders, order actions, quotes, quote actions and five
    // queries.
    EXPECT_EQ(refused, requests.size() - 14) << "refused as not served";
}

TEST(UnservedAnswer, EveryMarketDataRequestGetsOneClosingAnswerAndASubscriptionRightAfterIsTaken)
{
    const std::vector<TFacadeRequest> requests = FacadeRequests(false);
    ASSERT_EQ(requests.size(), 6u) << "the market-data API's subscriptions and Req methods";

    CSimMdFront front(TSimMdFrontOptions(), nullptr);
    ASSERT_TRUE(front.Start());
    CTempDir dir;
    CSimFrontClient client(dir.Prefix(), front.GetAddress(), 0, "md01");
    ASSERT_TRUE(client.LogIn(1));
    CQuarnWevoUserApi* api = client.Api();

    for (size_t i = 0; i < requests.size(); ++i) {
        const TFacadeRequest& r = requests[i];
        SCOPED_TRACE(r.name);
        // A subscription carries no request identifier: the answers are
        // counted in order, one connection's in the order of its requests.
        const size_t before = Closing(client.Calls()).size();
        ASSERT_EQ(r.send(api, 100 + static_cast<int>(i)), 0);
        char id[] = "10007001";
        char* ids[] = {id};
        EXPECT_EQ(api->SubscribeMarketData(ids, 1), 0) << "a subscription right after it";
        // The subscription's answer comes last: the request's are in by then.
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<TRecordedUserCall> closing = Closing(client.Calls());
            return closing.size() >= before + 2 && closing.back().Name == "OnRspSubscribeMarketData";
        }));
        const std::vector<TRecordedUserCall> closing = Closing(client.Calls());
        EXPECT_EQ(closing.size(), before + 2) << "one closing answer each";
        EXPECT_NE(closing[before].Name, "OnRspError");
        EXPECT_EQ(closing[before].Name.find("OnRsp"), 0u) << closing[before].Name;
    }
}

// A request outside the market-data API (an order sent to the market-data
// front) is refused in its own answer, which carries the order back, as the
// trading front refuses what it does not serve.
TEST(UnservedAnswer, TheMarketDataFrontRefusesARequestItDoesNotServeInTheRequestsOwnAnswer)
{
    CSimMdFront front(TSimMdFrontOptions(), nullptr);
    ASSERT_TRUE(front.Start());
    CTempDir dir;
    CSimFrontClient client(dir.Prefix(), front.GetAddress(), 0, "md01");
    ASSERT_TRUE(client.WaitFor("OnFrontConnected", 1));
    CZEBInputOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::strcpy(order.InstrumentID, "510050");
    std::strcpy(order.OrderRef, "7");
    ASSERT_EQ(client.Api()->ReqInputOrder(&order, 42), 0);
    ASSERT_TRUE(WaitUntil([&] { return !ClosingOf(client.Calls(), 42).empty(); }));
    const std::vector<TRecordedUserCall> closing = ClosingOf(client.Calls(), 42);
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].Name, "OnRspInputOrder");
    EXPECT_EQ(closing[0].RspInfo.ErrorID, simfront::kUnsupportedRequest.id);
    EXPECT_STREQ(closing[0].FieldAs<CZEBInputOrderField>().OrderRef, "7");
}
