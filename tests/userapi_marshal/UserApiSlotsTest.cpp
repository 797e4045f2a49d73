// The generated interfaces keep their slots in the schema's order: the
// vtable index of every virtual method equals its slot.

#include "MessageSchemaReader.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"

#include "support/VtableIndex.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct SlotOf
{
    int slot;
    const char* name;
    long index;
};

using kqtest::VtableIndex;

std::vector<SlotOf> ApiSlots()
{
    std::vector<SlotOf> slots;
#define KQ_USER_API_SLOT(slot, name) slots.push_back({slot, #name, VtableIndex(&CQuarnWevoUserApi::name)});
#include "userapi_se/UserApiSlots.inc"
#undef KQ_USER_API_SLOT
    return slots;
}

std::vector<SlotOf> SpiSlots()
{
    std::vector<SlotOf> slots;
#define KQ_USER_SPI_SLOT(slot, name) slots.push_back({slot, #name, VtableIndex(&CQuarnWevoUserSpi::name)});
#include "userapi_se/UserApiSlots.inc"
#undef KQ_USER_SPI_SLOT
    return slots;
}

} // namespace

namespace {
// Each name at its place in the schema's order and at that vtable index.
template <class TSchemaSlot>
void ExpectSlotsInOrder(const std::vector<TSchemaSlot>& schema, const std::vector<SlotOf>& slots)
{
    ASSERT_EQ(schema.size(), slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(slots[i].name);
        EXPECT_EQ(static_cast<int>(i), schema[i].slot);
        EXPECT_EQ(schema[i].name, slots[i].name);
        EXPECT_EQ(static_cast<long>(i), slots[i].index);
    }
}
} // namespace

TEST(UserApiSlots, ApiSlotsFollowTheSchemaInVtableOrder)
{
    ASSERT_EQ(425u, TheMessageSchema().api.size());
    ExpectSlotsInOrder(TheMessageSchema().api, ApiSlots());
    // Nothing but the vtable pointer: no data, no destructor among the slots.
    EXPECT_EQ(sizeof(void*), sizeof(CQuarnWevoUserApi));
    EXPECT_FALSE(std::has_virtual_destructor<CQuarnWevoUserApi>::value);
    EXPECT_TRUE(std::is_abstract<CQuarnWevoUserApi>::value);
}

TEST(UserApiSlots, SpiSlotsFollowTheSchemaInVtableOrder)
{
    ASSERT_EQ(494u, TheMessageSchema().callbacks.size());
    ExpectSlotsInOrder(TheMessageSchema().callbacks, SpiSlots());
    EXPECT_EQ(sizeof(void*), sizeof(CQuarnWevoUserSpi));
    EXPECT_FALSE(std::has_virtual_destructor<CQuarnWevoUserSpi>::value);
    EXPECT_FALSE(std::is_abstract<CQuarnWevoUserSpi>::value);
}

// Every default body does nothing: a plain callback object can be called
// through every slot with null arguments.
namespace {
class CPlainSpi : public CQuarnWevoUserSpi
{
};
} // namespace

TEST(UserApiSlots, DefaultCallbacksIgnoreTheirArguments)
{
    CPlainSpi spi;
    CQuarnWevoUserSpi* p = &spi;
    p->OnFrontConnected();
    p->OnFrontDisconnected(0x1001);
    p->OnRspError(nullptr, 7, true);
    p->OnRspInputOrder(nullptr, nullptr, 1, true);
    p->OnRtnOrder(nullptr);
    p->OnErrRtnInputOrder(nullptr, nullptr);
    SUCCEED();
}

TEST(UserApiSlots, ShapesAndSignaturesOfTheSchema)
{
    const MessageSchema& schema = TheMessageSchema();
    int shapes[5] = {0, 0, 0, 0, 0};
    const char* names[5] = {"event", "response", "error_response", "return", "error_return"};
    for (const MessageCallback& c : schema.callbacks)
        for (int i = 0; i < 5; ++i)
            if (c.shape == names[i])
                ++shapes[i];
    EXPECT_EQ(3, shapes[0]);
    EXPECT_EQ(413, shapes[1]);
    EXPECT_EQ(2, shapes[2]);
    EXPECT_EQ(42, shapes[3]);
    EXPECT_EQ(34, shapes[4]);
    EXPECT_EQ("OnRspError", schema.callbacks[341].name);
    EXPECT_EQ("OnRspVerifyApiKey", schema.callbacks[483].name);
    EXPECT_EQ("ReqAuthenticate", schema.api[17].name);
    EXPECT_EQ("ReqUserLogin", schema.api[18].name);
    // The four transfers take the header first.
    int (CQuarnWevoUserApi::*transfer)(CZEBTransferHeaderField*, CZEBTransferBankToFutureReqField*, int) =
        &CQuarnWevoUserApi::ReqTransferBankToFuture;
    EXPECT_EQ(37, VtableIndex(transfer));
}
