// The binary interface of the published header: the slot of every method
// and callback, taken from CQuarnWevoTraderApi.h alone (pointers to virtual
// members hold their place in the table of virtual methods), against the
// fixture of the interface tables; and the fixture against the facade schema.

#include "CQuarnWevoTraderApi.h"
#include "support/VtableIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {
// The slot of a virtual member function (the test kit's reading of a
// pointer to one).
using kqtest::VtableIndex;

struct TSlot
{
    long nFixture;
    const char* pszName;
    long nHeader;
    long nBound;
};

// A virtual method added after the exported ones lands right after the last
// slot only when the class declares nothing else virtual (no destructor).
struct CApiProbe : zrn_kavi::CQuarnWevoTraderApi
{
    virtual void Probe();
};
struct CSpiProbe : zrn_kavi::CQuarnWevoTraderSpi
{
    virtual void Probe();
};
} // namespace

TEST(TraderApiSlotsTest, EveryMethodOfThePublishedHeaderSitsInItsSlot)
{
    const std::vector<TSlot> rows = {
#define KQ_TRADER_API_FIXTURE(slot, name, bound)                                                                       \
    {slot, #name, VtableIndex(&zrn_kavi::CQuarnWevoTraderApi::name), bound},
#include "TraderSlotFixture.inc"
#undef KQ_TRADER_API_FIXTURE
    };
    ASSERT_EQ(rows.size(), 99u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].nFixture, static_cast<long>(i));
        EXPECT_EQ(rows[i].nHeader, rows[i].nFixture) << rows[i].pszName;
    }
    EXPECT_EQ(std::string(rows[0].pszName), "Release");
    EXPECT_EQ(VtableIndex(&CApiProbe::Probe), 99);
}

TEST(TraderApiSlotsTest, EveryCallbackOfThePublishedHeaderSitsInItsSlot)
{
    const std::vector<TSlot> rows = {
#define KQ_TRADER_SPI_FIXTURE(slot, name, bound)                                                                       \
    {slot, #name, VtableIndex(&zrn_kavi::CQuarnWevoTraderSpi::name), bound},
#include "TraderSlotFixture.inc"
#undef KQ_TRADER_SPI_FIXTURE
    };
    ASSERT_EQ(rows.size(), 137u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].nFixture, static_cast<long>(i));
        EXPECT_EQ(rows[i].nHeader, rows[i].nFixture) << rows[i].pszName;
        if (i > 0) {
            EXPECT_GT(rows[i].nBound, rows[i - 1].nBound) << "callbacks follow the order of their user slots";
        }
    }
    EXPECT_EQ(VtableIndex(&CSpiProbe::Probe), 137);
}

TEST(TraderApiSlotsTest, TheApiClassEndsOnlyThroughRelease)
{
    using Api = zrn_kavi::CQuarnWevoTraderApi;
    EXPECT_TRUE(std::is_abstract<Api>::value);
    EXPECT_FALSE(std::has_virtual_destructor<Api>::value);
    EXPECT_FALSE(std::is_destructible<Api>::value);                                  // protected destructor
    EXPECT_TRUE(std::is_empty<Api>::value == false && sizeof(Api) == sizeof(void*)); // only the table pointer
    using Spi = zrn_kavi::CQuarnWevoTraderSpi;
    EXPECT_FALSE(std::has_virtual_destructor<Spi>::value);
    EXPECT_EQ(sizeof(Spi), sizeof(void*));
}

// The fixture and the facade schema (through the generated slot lists) agree.

TEST(TraderApiSlotsTest, TheFixtureMatchesTheFacadeSchema)
{
    struct TRow
    {
        int nSlot;
        std::string Name;
        int nBound;
        bool operator==(const TRow& o) const { return nSlot == o.nSlot && Name == o.Name && nBound == o.nBound; }
    };
    std::vector<TRow> fixtureApi = {
#define KQ_TRADER_API_FIXTURE(slot, name, bound) {slot, #name, bound},
#include "TraderSlotFixture.inc"
#undef KQ_TRADER_API_FIXTURE
    };
    std::vector<TRow> fixtureSpi = {
#define KQ_TRADER_SPI_FIXTURE(slot, name, bound) {slot, #name, bound},
#include "TraderSlotFixture.inc"
#undef KQ_TRADER_SPI_FIXTURE
    };
    std::vector<TRow> schemaApi = {
#define KQ_TRADER_API(slot, name, result, params, args, bound, local) {slot, #name, bound},
#define KQ_TRADER_API_UNBOUND(slot, name) {slot, #name, -1},
#include "userapi_se/FacadeSlots.inc"
#undef KQ_TRADER_API
#undef KQ_TRADER_API_UNBOUND
    };
    std::vector<TRow> schemaSpi = {
#define KQ_TRADER_SPI(slot, name, params, unnamed, args, bound) {slot, #name, bound},
#include "userapi_se/FacadeSlots.inc"
#undef KQ_TRADER_SPI
    };
    ASSERT_EQ(fixtureApi.size(), schemaApi.size());
    for (size_t i = 0; i < fixtureApi.size(); ++i)
        EXPECT_TRUE(fixtureApi[i] == schemaApi[i]) << fixtureApi[i].Name << " / " << schemaApi[i].Name;
    ASSERT_EQ(fixtureSpi.size(), schemaSpi.size());
    for (size_t i = 0; i < fixtureSpi.size(); ++i)
        EXPECT_TRUE(fixtureSpi[i] == schemaSpi[i]) << fixtureSpi[i].Name << " / " << schemaSpi[i].Name;
}
