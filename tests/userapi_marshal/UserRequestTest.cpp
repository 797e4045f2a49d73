// The framed request methods against the schema: every method, called
// through its slot of the interface, builds the package the schema gives it
// (TID, chain 'L', version 17, request identifier, fields in order) and hands
// it to the flow the schema names.

#include "MessageSchemaReader.h"
#include "UserTestKit.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>
#include <type_traits>

namespace {

// Arguments of a request call: every structure pointer points at a pattern
// of its native size, the int is the request identifier.
struct TArgs
{
    int nRequestID;
    std::vector<std::vector<char>> buffers; // the structures, in argument order
    bool nullFirst = false;
    bool nullSecond = false;
};

// Builds one call argument from its type alone. An int gets the request identifier. A pointer to a
// class gets a pattern buffer, numbered by `index` in the order such pointers appear. Anything
// else gets `A()`. For example, for `(CZEBTransferHeaderField*, SomeBody*, int)` the two
// structures take indexes 0 and 1, with pattern seeds 5 and 36.
template <class A>
A MakeArg(TArgs& args, size_t& index)
{
    if constexpr (std::is_same<A, int>::value)
        return args.nRequestID;
    else if constexpr (std::is_pointer<A>::value && std::is_class<typename std::remove_pointer<A>::type>::value) {
        size_t i = index++;
        // A nulled argument still uses up its index, so with `nullFirst` the second structure
        // stays at index 1 and keeps seed 36. It gets no buffer, so `buffers` may end up shorter
        // than the argument count.
        if ((i == 0 && args.nullFirst) || (i == 1 && args.nullSecond))
            return nullptr;
        using T = typename std::remove_pointer<A>::type;
        if (args.buffers.size() <= i)
            args.buffers.resize(i + 1);
        std::vector<char>& buffer = args.buffers[i];
        // An existing buffer of the right size is kept, so calling again with the same `TArgs`
        // passes the same bytes. Otherwise it is refilled with the pattern seeded `i * 31 + 5`.
        if (buffer.size() != sizeof(T))
            buffer = Pattern(sizeof(T), static_cast<unsigned>(i * 31 + 5));
        return reinterpret_cast<A>(buffer.data());
    } else
        return A();
}

// Calls one interface method through its member pointer, with arguments made by `MakeArg`. Methods
// that do not return int are not requests and yield -100 without being called.
template <class R, class... A>
int CallSlot(CQuarnWevoUserApi* api, R (CQuarnWevoUserApi::*method)(A...), TArgs& args)
{
    // The counter is shared by every `MakeArg` expansion. The braced tuple initialisation fixes
    // left-to-right evaluation, so argument k gets index k; function-call parentheses would leave
    // that order unspecified.
    size_t index = 0;
    // Braced list: arguments are made left to right.
    std::tuple<A...> values{MakeArg<A>(args, index)...};
    (void)index;
    if constexpr (std::is_same<R, int>::value)
        return std::apply([&](A... a) { return (api->*method)(a...); }, values);
    else
        return -100; // not a request
}

// One caller per interface slot, keyed by method name. It is generated by defining
// `KQ_USER_API_SLOT` and including the slot list, so the map follows that list.
std::map<std::string, std::function<int(CQuarnWevoUserApi*, TArgs&)>> SlotCallers()
{
    std::map<std::string, std::function<int(CQuarnWevoUserApi*, TArgs&)>> callers;
#define KQ_USER_API_SLOT(slot, name)                                                                                   \
    callers[#name] = [](CQuarnWevoUserApi* api, TArgs& args) { return CallSlot(api, &CQuarnWevoUserApi::name, args); };
#include "userapi_se/UserApiSlots.inc"
#undef KQ_USER_API_SLOT
    return callers;
}

class UserRequest : public ::testing::Test
{
protected:
    CQuarnWevoUserApiImpl m_Api;
    CQuarnWevoUserApi* Api() { return &m_Api; }

    int Call(const std::string& name, TArgs& args)
    {
        // Built once and shared by every test. `at` throws for a name with no slot.
        static const auto callers = SlotCallers();
        return callers.at(name)(Api(), args);
    }
};

// Returns the first schema entry with that name, or throws when there is none.
const MessageApiSlot& SlotNamed(const std::string& name)
{
    for (const MessageApiSlot& a : TheMessageSchema().api)
        if (a.name == name)
            return a;
    throw std::runtime_error("no slot " + name);
}

} // namespace

// The framed requests are matched to `g_RequestFrames` by position, so the table must keep the
// schema's order. Each frame holds two descriptor entries, and those beyond the request's
// structures must be null. Any flow other than "query" is expected as dialog, and 271 dialog plus
// 127 query make the 398.
TEST_F(UserRequest, TheFrameTableFollowsTheSchema)
{
    std::vector<const MessageApiSlot*> framed;
    for (const MessageApiSlot& a : TheMessageSchema().api)
        if (a.request && a.owner == "framed")
            framed.push_back(&a);
    ASSERT_EQ(398u, framed.size());
    ASSERT_EQ(kRequestFrameCount, static_cast<int>(framed.size()));
    int dialog = 0, query = 0;
    for (int i = 0; i < kRequestFrameCount; ++i) {
        const TRequestFrame& f = g_RequestFrames[i];
        const MessageApiSlot& a = *framed[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.slot, f.nSlot);
        EXPECT_EQ(a.name, f.pszName);
        EXPECT_EQ(a.tid, f.nTID);
        EXPECT_EQ(a.flow == "query" ? REQUEST_FLOW_QUERY : REQUEST_FLOW_DIALOG, f.nFlow);
        ASSERT_LE(a.structures.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            if (k < a.structures.size()) {
                ASSERT_NE(nullptr, f.pDescribe[k]);
                EXPECT_EQ(a.structures[k], f.pDescribe[k]->GetFieldName());
            } else
                EXPECT_EQ(nullptr, f.pDescribe[k]);
        }
        (a.flow == "query" ? query : dialog)++;
    }
    EXPECT_EQ(271, dialog);
    EXPECT_EQ(127, query);
}

// Every request line, framed or the engine's own, with its flow and the TID
// of its answer, found by its TID.
TEST_F(UserRequest, TheRequestAnswerTableFollowsTheSchema)
{
    // Every request counts here, framed or not. Entry i must equal `g_RequestAnswers[i]`, and
    // looking up its TID must return that very entry, not merely an equal one.
    std::vector<const MessageApiSlot*> requests;
    for (const MessageApiSlot& a : TheMessageSchema().api)
        if (a.request)
            requests.push_back(&a);
    ASSERT_EQ(kRequestAnswerCount, static_cast<int>(requests.size()));
    for (int i = 0; i < kRequestAnswerCount; ++i) {
        const TRequestAnswer& r = g_RequestAnswers[i];
        const MessageApiSlot& a = *requests[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.slot, r.nSlot);
        EXPECT_EQ(a.tid, r.nTID);
        EXPECT_EQ(a.flow == "query"    ? REQUEST_FLOW_QUERY
                  : a.flow == "direct" ? REQUEST_FLOW_DIRECT
                                       : REQUEST_FLOW_DIALOG,
                  r.nFlow);
        EXPECT_EQ(a.rsp, r.nRspTID);
        EXPECT_EQ(FindRequestAnswer(a.tid), &r);
    }
    // The lookup is by request TID only, so an answer's TID finds nothing.
    EXPECT_EQ(FindRequestAnswer(0x3001), nullptr) << "an answer's TID";
}

// Each of the 398 methods through the interface: the package it finishes.
TEST_F(UserRequest, EveryFramedMethodSendsItsPackageOnItsFlow)
{
    int checked = 0;
    for (const MessageApiSlot& a : TheMessageSchema().api) {
        if (!a.request || a.owner != "framed")
            continue;
        SCOPED_TRACE(a.name);
        m_Api.m_Sent.clear();
        TArgs args;
        // The identifier differs per slot (slot 5 sends 1005), so a package carrying the wrong
        // slot's identifier is caught.
        args.nRequestID = 1000 + a.slot;
        ASSERT_EQ(0, Call(a.name, args));
        ASSERT_EQ(1u, m_Api.m_Sent.size());
        // Query requests are expected on flow 4 and all other framed requests on flow 1.
        EXPECT_EQ(a.flow == "query" ? 4 : 1, m_Api.m_Sent[0].nFlow);
        TSentPackage p = ReadSent(m_Api.m_Sent[0].Wire);
        ASSERT_TRUE(p.wellFormed);
        EXPECT_EQ(0x11, p.version);
        EXPECT_EQ('L', p.chain);
        EXPECT_EQ(0, p.series);
        EXPECT_EQ(0u, p.sequenceNo);
        EXPECT_EQ(a.tid, p.tid);
        EXPECT_EQ(static_cast<uint32_t>(1000 + a.slot), p.requestId);
        ASSERT_EQ(a.structures.size(), p.fields.size());
        ASSERT_EQ(a.structures.size(), p.fieldCount);
        // One buffer per structure argument shows the method takes exactly as many structure
        // pointers as the package carries fields.
        ASSERT_EQ(a.structures.size(), args.buffers.size());
        for (size_t k = 0; k < a.structures.size(); ++k) {
            const CFieldDescribe* d = DescribeByName(a.structures[k]);
            ASSERT_NE(nullptr, d);
            EXPECT_EQ(d->GetFieldID(), p.fields[k].fid);
            std::vector<char> expected(static_cast<size_t>(d->GetStreamSize()));
            // The expected field is the descriptor packing the same native buffer the method was
            // handed, into its stream size. The sent bytes must match it exactly.
            d->Pack(args.buffers[k].data(), expected.data());
            EXPECT_EQ(expected, p.fields[k].data);
        }
        ++checked;
    }
    EXPECT_EQ(398, checked);
}

TEST_F(UserRequest, TheRequestIdentifierIsCarriedUnchanged)
{
    // The identifier is carried as unsigned 32 bits: -1 is sent as 0xFFFFFFFF, -5 as 0xFFFFFFFB,
    // and `0x80000000` keeps its bits.
    for (int id : {0, -1, -5, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        TArgs args;
        args.nRequestID = id;
        ASSERT_EQ(0, Call("ReqInputOrder", args));
        EXPECT_EQ(static_cast<uint32_t>(id), ReadSent(m_Api.m_Sent.back().Wire).requestId);
    }
    // Two requests with the same identifier are both sent.
    EXPECT_EQ(5u, m_Api.m_Sent.size());
}

// For all four transfer methods the header descriptor's field comes first and the schema's second
// structure follows. Each is sent on flow 1.
TEST_F(UserRequest, ATransferCarriesTheHeaderFirstThenTheBody)
{
    for (const char* name :
         {"ReqTransferBankToFuture", "ReqTransferFutureToBank", "ReqTransferQryBank", "ReqTransferQryDetail"}) {
        SCOPED_TRACE(name);
        TArgs args;
        args.nRequestID = 3;
        ASSERT_EQ(0, Call(name, args));
        TSentPackage p = ReadSent(m_Api.m_Sent.back().Wire);
        ASSERT_EQ(2u, p.fields.size());
        EXPECT_EQ(g_CZEBTransferHeaderFieldDescribe.GetFieldID(), p.fields[0].fid);
        EXPECT_EQ(DescribeByName(SlotNamed(name).structures[1])->GetFieldID(), p.fields[1].fid);
        EXPECT_EQ(1, m_Api.m_Sent.back().nFlow);
    }
}

// A successful query first sets the request package's TID and identifier and the send count. The
// null cases that follow must change none of these.
TEST_F(UserRequest, ANullStructureReturnsMinusOneAndTouchesNothing)
{
    TArgs first;
    first.nRequestID = 77;
    ASSERT_EQ(0, Call("ReqQryInstrument", first));
    const uint32_t tidBefore = m_Api.RequestPackageTID();
    const int sendsBefore = m_Api.m_nSendCalls;

    struct TCase
    {
        const char* name;
        bool nullFirst, nullSecond;
    } cases[] = {
        {"ReqInputOrder", true, false},           {"ReqQryInvestorPosition", true, false},
        {"ReqInsertBrokerUser", true, false},     {"ReqTransferBankToFuture", true, false},
        {"ReqTransferBankToFuture", false, true}, {"ReqTransferQryDetail", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TArgs args;
        args.nRequestID = 5;
        args.nullFirst = c.nullFirst;
        args.nullSecond = c.nullSecond;
        // In the transfer cases either structure may be null, and nulling both also fails. Each
        // case returns -1 before anything is sent.
        EXPECT_EQ(-1, Call(c.name, args));
    }
    EXPECT_EQ(tidBefore, m_Api.RequestPackageTID());
    // Still 77, the identifier of the query, so no failing call wrote its identifier 5 into the
    // package.
    EXPECT_EQ(77u, m_Api.RequestPackageRequestID());
    EXPECT_EQ(sendsBefore, m_Api.m_nSendCalls);
    EXPECT_EQ(1u, m_Api.m_Sent.size());
}

TEST_F(UserRequest, ResultsOfTheSendOperationsArePassedOn)
{
    TArgs args;
    args.nRequestID = 1;
    // No session or a full flow.
    m_Api.m_nSendResult = -1;
    EXPECT_EQ(-1, Call("ReqInputOrder", args));
    EXPECT_EQ(-1, Call("ReqQryTradingAccount", args));
    m_Api.m_nSendResult = -3;
    EXPECT_EQ(-3, Call("ReqQryTradingAccount", args));
    m_Api.m_nSendResult = 0;
    // The throttle refuses queries only; dialog requests, the history-order
    // query and the two queries on the dialog flow pass.
    m_Api.m_bRefuseQueries = true;
    EXPECT_EQ(-2, Call("ReqQryTradingAccount", args));
    for (const char* name : {"ReqInputOrder", "ReqQryHisOrder", "ReqQueryBrokerDeposit",
                             "ReqQueryCFMMCTradingAccountToken", "ReqInsertBrokerUser"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("dialog", SlotNamed(name).flow);
        EXPECT_EQ(0, Call(name, args));
        EXPECT_EQ(1, m_Api.m_Sent.back().nFlow);
    }
}
