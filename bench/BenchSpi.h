#ifndef KQ_BENCH_BENCHSPI_H
#define KQ_BENCH_BENCHSPI_H

// The callbacks the round-trip benchmarks wait on, on either callback
// interface (the trader library's or the user API object's): connection,
// login, order response and return, query answer. m_done counts what ends
// a timed request: an order return or a query answer.

#include "userapi_se/CQuarnWevoUserSpi.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Thread: the callbacks on the library's reactor thread; the counters and
// flags read on any thread (atomics).
template <class TSpiBase>
class CBenchSpi : public TSpiBase
{
public:
    void OnFrontConnected() override { m_connected = true; }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField* pRspInfo, int, bool) override
    {
        m_loggedIn = pRspInfo == nullptr || pRspInfo->ErrorID == 0;
        m_answered = true;
    }
    void OnRspInputOrder(CZEBInputOrderField*, CZEBRspInfoField*, int, bool) override
    {
        m_responses.fetch_add(1, std::memory_order_relaxed);
    }
    void OnRtnOrder(CZEBOrderField*) override
    {
        m_returns.fetch_add(1, std::memory_order_release);
        m_done.fetch_add(1, std::memory_order_release);
    }
    void OnRspQryMaxOrderVolume(CZEBQryMaxOrderVolumeField*, CZEBRspInfoField*, int, bool) override
    {
        m_done.fetch_add(1, std::memory_order_release);
    }
    // A timed request goes through here (a stamping subclass hides it).
    int Request(const std::function<int(int)>& request, int i) { return request(i); }
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<int> m_responses{0};
    std::atomic<int> m_returns{0};
    std::atomic<int> m_done{0};
};

// Waits up to 10 s for the flag (set by a callback).
inline bool WaitForFlag(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

#endif
