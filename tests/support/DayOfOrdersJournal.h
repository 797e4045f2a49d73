#ifndef KQ_TESTS_SUPPORT_DAYOFORDERSJOURNAL_H
#define KQ_TESTS_SUPPORT_DAYOFORDERSJOURNAL_H

// Test kit: the simulated trading front's journal of a day of many resting
// orders, written as the front writes it (for the tests and benchmarks
// that restart the front from a large day). Needs the simulated front's
// library (CSimJournal) and the test front's codec.
//   WriteDayOfOrders(path, day, user, count[, tradeEvery], problem)

#include "fieldcatalogue/FieldDescribes.h"
#include "support/JournalRecord.h"
#include "tools/simfront/CSimJournal.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/UserMessageTids.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kqtest {

// A return of the user as the journal holds it: its length, then the
// package with the user's field.
template <class T>
bool WriteJournalReturn(FILE* f, const char* user, uint32_t tid, const CFieldDescribe& describe, const T& field)
{
    TTestPackage p;
    p.tid = tid;
    p.Add(describe.GetFieldID(), testfront::Pack(describe, field));
    const std::string record = JournalRecord(p, user);
    return std::fwrite(record.data(), 1, record.size(), f) == record.size();
}

// The journal of trading day `day` in which `user` (investor and user
// alike, broker 9999) placed `count` resting orders (OrderSysID, OrderRef
// and SequenceNo 1 to count, instruments 10007001 and 10007002 in turn),
// and, with tradeEvery, traded one of each tradeEvery orders (TradeID 1 on,
// SequenceNo after the orders'): the header, then each return with its
// user. False when it could not be written (*problem says why).
inline bool WriteDayOfOrders(const std::string& path, const char* day, const char* user, int count, int tradeEvery,
                             std::string* problem)
{
    {
        CSimJournal journal;
        std::vector<TSimJournalEntry> read;
        if (!journal.Open(path, day, &read)) {
            *problem = journal.GetProblem();
            return false;
        }
    }
    FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        *problem = "cannot open " + path + " to add to it";
        return false;
    }
    CZEBOrderField order;
    std::memset(&order, 0, sizeof(order));
    std::strcpy(order.BrokerID, "9999");
    std::snprintf(order.InvestorID, sizeof(order.InvestorID), "%s", user);
    std::snprintf(order.UserID, sizeof(order.UserID), "%s", user);
    std::strcpy(order.ExchangeID, "SSE");
    std::snprintf(order.TradingDay, sizeof(order.TradingDay), "%s", day);
    order.Direction = '0';
    order.OrderPriceType = '2';
    order.LimitPrice = 0.1400;
    order.VolumeTotalOriginal = 1;
    order.VolumeTotal = 1;
    order.OrderSubmitStatus = '3';
    order.OrderStatus = '3';
    order.FrontID = 1;
    order.SessionID = 1;
    bool written = true;
    for (int i = 1; written && i <= count; ++i) {
        std::snprintf(order.OrderSysID, sizeof(order.OrderSysID), "%d", i);
        std::snprintf(order.OrderRef, sizeof(order.OrderRef), "%d", i);
        std::strcpy(order.InstrumentID, i % 2 == 0 ? "10007002" : "10007001");
        order.SequenceNo = i;
        written = WriteJournalReturn(f, user, TID_RtnOrder, g_CZEBOrderFieldDescribe, order);
        if (!written || tradeEvery == 0 || i % tradeEvery != 0)
            continue;
        CZEBTradeField trade;
        std::memset(&trade, 0, sizeof(trade));
        std::strcpy(trade.BrokerID, "9999");
        std::snprintf(trade.InvestorID, sizeof(trade.InvestorID), "%s", user);
        std::strcpy(trade.InstrumentID, order.InstrumentID);
        std::strcpy(trade.OrderSysID, order.OrderSysID);
        std::snprintf(trade.TradeID, sizeof(trade.TradeID), "%d", i / tradeEvery);
        trade.Direction = '0';
        trade.Price = 0.1510;
        trade.Volume = 1;
        trade.SequenceNo = count + i / tradeEvery;
        written = WriteJournalReturn(f, user, TID_RtnTrade, g_CZEBTradeFieldDescribe, trade);
    }
    if (std::fclose(f) != 0 || !written) {
        *problem = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace kqtest

#endif
