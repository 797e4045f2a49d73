#ifndef KQ_BENCH_BENCHORDER_H
#define KQ_BENCH_BENCHORDER_H

// What the order benchmarks send to the simulated front: the login of its
// benchmark user and a limit order that rests (below the ask).

#include "userapi_se/CQuarnWevoUserSpi.h"

#include <cstring>

inline CZEBReqUserLoginField BenchSimLogin()
{
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "bench");
    strcpy(login.Password, "bench-password");
    return login;
}

inline CZEBInputOrderField BenchRestingOrder()
{
    CZEBInputOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.BrokerID, "9999");
    strcpy(order.InvestorID, "bench");
    strcpy(order.UserID, "bench");
    strcpy(order.InstrumentID, "10007001");
    order.OrderPriceType = '2';
    order.Direction = '0';
    order.CombOffsetFlag[0] = '0';
    order.CombHedgeFlag[0] = '1';
    order.LimitPrice = 0.1400; // below the ask: the order rests
    order.VolumeTotalOriginal = 1;
    return order;
}

#endif
