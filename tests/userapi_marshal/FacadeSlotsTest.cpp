// The facade lists generated from the facade schema: declarations made from
// them keep the exported slot order, every bound method and callback exists
// in the user API with the signature the list gives (the forwarders below
// would not compile otherwise) and at the bound slot.

#include "MessageSchemaReader.h"
#include "support/VtableIndex.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kqtest::VtableIndex;

// The exported trader API as the lists declare it (an unbound method stands
// in with a placeholder of its own name).
class CTraderApiDecl
{
public:
// Each bound entry of the list becomes a pure virtual with the list's result and parameters, so
// the order of the entries in FacadeSlots.inc fixes the order of the vtable of CTraderApiDecl.
#define KQ_TRADER_API(slot, name, result, params, args, userSlot, local) virtual result name params = 0;
// An unbound entry still takes a vtable position through a placeholder named after it, so the
// indices of the entries after it stay equal to their positions in the schema.
#define KQ_TRADER_API_UNBOUND(slot, name) virtual void name##Unbound() = 0;
#include "userapi_se/FacadeSlots.inc"
#undef KQ_TRADER_API
#undef KQ_TRADER_API_UNBOUND
protected:
    // The destructor is protected and not virtual, so it adds no vtable entry that would shift the
    // method indices, and nothing can delete through this base.
    ~CTraderApiDecl()
    {
    }
};

// Forwarders of the bound methods: each compiles only when the user API has
// the method with exactly these parameters.
class CTraderApiForward : public CTraderApiDecl
{
public:
    // The pointer is stored as given; nothing in this class deletes it.
    explicit CTraderApiForward(CQuarnWevoUserApi* api) : m_pApi(api) {}
// Each bound method overrides its declaration and calls the user API's method of the same name
// with the list's argument list, so a missing method or different parameters fail the build, not
// the test.
#define KQ_TRADER_API(slot, name, result, params, args, userSlot, local)                                               \
    result name params override                                                                                        \
    {                                                                                                                  \
        return m_pApi->name args;                                                                                      \
    }
// Placeholders get empty bodies only so that the forwarder is a complete class.
#define KQ_TRADER_API_UNBOUND(slot, name)                                                                              \
    void name##Unbound() override                                                                                      \
    {                                                                                                                  \
    }
#include "userapi_se/FacadeSlots.inc"
#undef KQ_TRADER_API
#undef KQ_TRADER_API_UNBOUND
    // Never checked for null: a forwarded call needs it set to a live user API.
    CQuarnWevoUserApi* m_pApi;
};

// The exported trader callbacks, and the user callback object forwarding to
// them: an override that would not compile unless the user callback exists
// with the same parameters.
class CTraderSpiDecl
{
public:
// Callbacks are declared with the list's unnamed parameters and empty bodies, so a test object
// overrides only the callbacks it checks.
#define KQ_TRADER_SPI(slot, name, params, unnamed, args, userSlot)                                                     \
    virtual void name unnamed                                                                                          \
    {                                                                                                                  \
    }
#include "userapi_se/FacadeSlots.inc"
#undef KQ_TRADER_SPI
protected:
    // Protected and not virtual for the same reason as the trader API declaration: no destructor
    // entry among the callback slots.
    ~CTraderSpiDecl()
    {
    }
};

// Derives from the user callback interface, so each generated override compiles only if
// CQuarnWevoUserSpi has a virtual of that name with the same parameters.
class CTraderSpiForward : public CQuarnWevoUserSpi
{
public:
// A call made while no exported callback object is set is dropped.
#define KQ_TRADER_SPI(slot, name, params, unnamed, args, userSlot)                                                     \
    void name params override                                                                                          \
    {                                                                                                                  \
        if (m_pSpi != nullptr)                                                                                         \
            m_pSpi->name args;                                                                                         \
    }
#include "userapi_se/FacadeSlots.inc"
#undef KQ_TRADER_SPI
    // Null until a test sets it; until then every forwarded callback does nothing.
    CTraderSpiDecl* m_pSpi = nullptr;
};

// Only gives the market-data callbacks their vtable indices; no forwarder exists for it here.
class CMdSpiDecl
{
public:
#define KQ_MD_SPI(slot, name, params, unnamed, args, userSlot)                                                         \
    virtual void name unnamed                                                                                          \
    {                                                                                                                  \
    }
#include "userapi_se/FacadeSlots.inc"
#undef KQ_MD_SPI
protected:
    ~CMdSpiDecl()
    {
    }
};

// One row per list entry, set against one schema row by the first test.
struct TBinding
{
    int slot;
    std::string name;
    long index; // in the declaration made from the list
    // The user slot the list binds to, -1 for an unbound entry.
    int userSlot;
    long userIndex; // of the bound member in the user interface
};

// FacadeSlots.inc expands every macro kind each time; the table test in each expansion keeps only
// the requested table's rows, in list order, and an unknown table name yields an empty vector.
std::vector<TBinding> Bindings(const std::string& table)
{
    std::vector<TBinding> out;
#define KQ_TRADER_API(slot, name, result, params, args, userSlot, local)                                               \
    if (table == "trader_api")                                                                                         \
        out.push_back(                                                                                                 \
            {slot, #name, VtableIndex(&CTraderApiDecl::name), userSlot, VtableIndex(&CQuarnWevoUserApi::name)});
// An unbound row takes the placeholder's index and -1 for both user values, which equal each other
// and the schema's -1 for an unbound slot.
#define KQ_TRADER_API_UNBOUND(slot, name)                                                                              \
    if (table == "trader_api")                                                                                         \
        out.push_back({slot, #name, VtableIndex(&CTraderApiDecl::name##Unbound), -1, -1});
#define KQ_TRADER_SPI(slot, name, params, unnamed, args, userSlot)                                                     \
    if (table == "trader_spi")                                                                                         \
        out.push_back(                                                                                                 \
            {slot, #name, VtableIndex(&CTraderSpiDecl::name), userSlot, VtableIndex(&CQuarnWevoUserSpi::name)});
#define KQ_MD_SPI(slot, name, params, unnamed, args, userSlot)                                                         \
    if (table == "md_spi")                                                                                             \
        out.push_back({slot, #name, VtableIndex(&CMdSpiDecl::name), userSlot, VtableIndex(&CQuarnWevoUserSpi::name)});
// The market-data API has no declaration class here, so the slot itself stands as the index and
// the index check reduces to slot equals position.
#define KQ_MD_API(slot, name, result, params, args, userSlot, local)                                                   \
    if (table == "md_api")                                                                                             \
        out.push_back({slot, #name, slot, userSlot, VtableIndex(&CQuarnWevoUserApi::name)});
#define KQ_MD_API_UNBOUND(slot, name)                                                                                  \
    if (table == "md_api")                                                                                             \
        out.push_back({slot, #name, slot, -1, -1});
#include "userapi_se/FacadeSlots.inc"
    return out;
}

} // namespace

// For each table the schema rows, in file order, and the list's bindings must agree row by row on
// slot, name, declared vtable position and bound user slot.
TEST(FacadeSlots, ListsFollowTheFacadeSchemaAndBindToTheUserSlots)
{
    const std::vector<FacadeSlot>& schema = TheFacadeSchema();
    struct
    {
        const char* table;
        // Expected row counts; a schema that gains or loses rows fails the count assertion before
        // any row is compared.
        size_t count;
    } tables[] = {{"trader_api", 99}, {"trader_spi", 137}, {"md_api", 14}, {"md_spi", 12}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table);
        std::vector<const FacadeSlot*> rows;
        for (const FacadeSlot& f : schema)
            if (f.table == t.table)
                rows.push_back(&f);
        std::vector<TBinding> bindings = Bindings(t.table);
        ASSERT_EQ(t.count, rows.size());
        ASSERT_EQ(rows.size(), bindings.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(bindings[i].name);
            EXPECT_EQ(rows[i]->slot, bindings[i].slot);
            EXPECT_EQ(rows[i]->name, bindings[i].name);
            // The declared vtable index equals the row position: for example, the third trader_api
            // row must sit at index 2 of CTraderApiDecl.
            EXPECT_EQ(static_cast<long>(i), bindings[i].index);
            EXPECT_EQ(rows[i]->bound, bindings[i].userSlot);
            // Checks that the user interface really has the bound member at the slot the list
            // names; -1 against -1 for an unbound row.
            EXPECT_EQ(static_cast<long>(bindings[i].userSlot), bindings[i].userIndex);
        }
    }
}

TEST(FacadeSlots, AForwardedCallbackReachesTheExportedCallback)
{
    // Overrides only OnRspError and records its three arguments; every other exported callback
    // keeps its empty body.
    struct CTraderSpi : CTraderSpiDecl
    {
        void OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override
        {
            errorId = pRspInfo->ErrorID;
            requestId = nRequestID;
            last = bIsLast;
        }
        int errorId = 0, requestId = 0;
        bool last = false;
    } traderSpi;
    CTraderSpiForward forward;
    forward.m_pSpi = &traderSpi;
    // Calling through the user interface pointer makes dispatch go through the forwarder's vtable
    // entry, as the engine's own calls would.
    CQuarnWevoUserSpi* user = &forward;
    CZEBRspInfoField info;
    // Zeroes every field so that nothing but ErrorID carries a value.
    std::memset(&info, 0, sizeof(info));
    info.ErrorID = 12;
    // The forwarder passes all three arguments through unchanged, so 12, 9 and true must reach the
    // recorded fields.
    user->OnRspError(&info, 9, true);
    EXPECT_EQ(12, traderSpi.errorId);
    EXPECT_EQ(9, traderSpi.requestId);
    EXPECT_TRUE(traderSpi.last);
    // A callback the facade does not forward keeps its empty body.
    user->OnRspInsertBrokerUser(nullptr, &info, 1, true);
}
