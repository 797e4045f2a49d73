// The simulated trading front's orders: each order return read back from a
// journal replaces its order by OrderSysID through the index, also after
// the oldest orders were dropped; an order action finds its order by
// OrderSysID or by OrderRef and session; each order keeps its user; an
// order is found by its number since the start until it is dropped.

#include "tools/simfront/CSimOrderBook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

CZEBOrderField Order(int sysId, const char* ref, int session, char status)
{
    CZEBOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::snprintf(order.OrderSysID, sizeof(order.OrderSysID), "%d", sysId);
    std::snprintf(order.OrderRef, sizeof(order.OrderRef), "%s", ref);
    order.FrontID = 1;
    order.SessionID = session;
    order.OrderStatus = status;
    return order;
}

std::string SysId(int n)
{
    return std::to_string(n);
}

} // namespace

// A day's read-back: every order comes in, then a second return of each
// (its final state) replaces it, in the journal's order.
TEST(SimOrderBook, EachLaterReturnReplacesItsOrderInPlace)
{
    const int kOrders = 60000;
    CSimOrderBook book;
    for (int i = 1; i <= kOrders; ++i)
        book.Put(Order(i, "r", 1, '3'));
    for (int i = 1; i <= kOrders; ++i)
        book.Put(Order(i, "r", 1, i % 2 == 0 ? '0' : '5'));
    ASSERT_EQ(book.Size(), static_cast<size_t>(kOrders));
    for (int i : {1, 2, kOrders / 2, kOrders}) {
        CZEBOrderField* order = book.Find(SysId(i).c_str());
        ASSERT_NE(order, nullptr) << i;
        EXPECT_EQ(order->OrderStatus, i % 2 == 0 ? '0' : '5') << i;
        EXPECT_EQ(order, &book.Orders()[static_cast<size_t>(i - 1)]) << "kept in its place";
    }
    EXPECT_EQ(book.Find("0"), nullptr);
    EXPECT_EQ(book.Find(SysId(kOrders + 1).c_str()), nullptr);
}

TEST(SimOrderBook, DroppingTheOldestKeepsTheIndexOfTheRest)
{
    CSimOrderBook book;
    for (int i = 1; i <= 10; ++i)
        book.Put(Order(i, "r", 1, '3'));
    book.KeepNewest(4);
    ASSERT_EQ(book.Size(), 4u);
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(book.Find(SysId(i).c_str()), nullptr) << i;
    for (int i = 7; i <= 10; ++i) {
        CZEBOrderField* order = book.Find(SysId(i).c_str());
        ASSERT_NE(order, nullptr) << i;
        EXPECT_STREQ(order->OrderSysID, SysId(i).c_str());
    }
    // New orders after the drop, and a replacement of a kept one.
    book.Put(Order(11, "r", 1, '3'));
    book.Put(Order(8, "r", 1, '5'));
    book.KeepNewest(2);
    EXPECT_EQ(book.Find("8"), nullptr);
    ASSERT_NE(book.Find("11"), nullptr);
    EXPECT_STREQ(book.Find("10")->OrderSysID, "10");
    EXPECT_EQ(book.Orders().front().OrderSysID, std::string("10"));
    book.KeepNewest(5); // fewer than that: nothing goes
    EXPECT_EQ(book.Size(), 2u);
}

// Only the order of the session named: no session (0) and another front
// name none.
TEST(SimOrderBook, ByRefTheLatestOrderOfTheSessionIsFound)
{
    CSimOrderBook book;
    book.Put(Order(1, "7", 1, '3'));
    book.Put(Order(2, "7", 2, '3'));
    book.Put(Order(3, "8", 1, '3'));
    book.Put(Order(4, "7", 1, '3'));
    struct Case
    {
        const char* ref;
        int front;
        int session;
        const char* sysId; // null: none
    } cases[] = {{"7", 1, 1, "4"},      {"7", 1, 2, "2"},     {"7", 1, 0, nullptr}, {"7", 2, 1, nullptr},
                 {"8", 1, 2, nullptr}, {"9", 1, 0, nullptr}, {"8", 1, 1, "3"}};
    for (const Case& c : cases) {
        CZEBOrderField* order = book.FindByRef(c.ref, c.front, c.session);
        if (c.sysId == nullptr)
            EXPECT_EQ(order, nullptr) << c.ref << " " << c.session;
        else if (order == nullptr)
            ADD_FAILURE() << c.ref << " " << c.session << " not found";
        else
            EXPECT_STREQ(order->OrderSysID, c.sysId) << c.ref << " " << c.session;
    }
}

TEST(SimOrderBook, EachOrderKeepsItsUserThroughReplacementsAndDrops)
{
    CSimOrderBook book;
    for (int i = 1; i <= 6; ++i)
        book.Put(Order(i, "r", 1, '3'), "u" + std::to_string(i));
    book.Put(Order(5, "r", 1, '5'), "u5"); // a later return of order 5
    book.KeepNewest(3);
    book.Put(Order(7, "r", 1, '3'), "u7");
    for (int i = 4; i <= 7; ++i) {
        const CZEBOrderField* order = book.Find(SysId(i).c_str());
        ASSERT_NE(order, nullptr) << i;
        EXPECT_EQ(book.UserOf(order), "u" + std::to_string(i)) << i;
    }
    EXPECT_EQ(book.Find("5")->OrderStatus, '5');
}

// By number since the start: each order kept, none of the dropped ones
// (forgotten) and none past the last, before and after the oldest go.
TEST(SimOrderBook, ByNumberOnlyTheOrdersKeptAreFound)
{
    CSimOrderBook book;
    for (int i = 1; i <= 10; ++i)
        book.Put(Order(i, "r", 1, '3'));
    struct TCase
    {
        size_t number;
        int sysId; // 0: none found
    };
    const TCase whole[] = {{0, 1}, {9, 10}, {10, 0}, {size_t(-1), 0}};
    for (const TCase& c : whole) {
        const CZEBOrderField* order = book.At(c.number);
        EXPECT_EQ(order == nullptr ? 0 : std::atoi(order->OrderSysID), c.sysId) << "number " << c.number;
    }
    book.KeepNewest(4);
    ASSERT_EQ(book.Dropped(), 6u);
    const TCase kept[] = {{0, 0}, {5, 0}, {6, 7}, {9, 10}, {10, 0}, {size_t(-1), 0}};
    for (const TCase& c : kept) {
        const CZEBOrderField* order = book.At(c.number);
        EXPECT_EQ(order == nullptr ? 0 : std::atoi(order->OrderSysID), c.sysId)
            << "number " << c.number << " after a drop";
    }
    book.Put(Order(11, "r", 1, '3'));
    ASSERT_NE(book.At(10), nullptr);
    EXPECT_STREQ(book.At(10)->OrderSysID, "11");
}
