#ifndef KQ_TESTS_SIMFRONT_CSESSIONCOUNTINGSPI_H
#define KQ_TESTS_SIMFRONT_CSESSIONCOUNTINGSPI_H

// What an application is told of its session, counted (a recording spi
// would keep every return of a long run): connections, lost sessions, and
// whether its authentication and log-in were taken (1), refused (-1) or
// are not answered yet (0). A test's spi derives from it for the rest.

#include "userapi_se/CQuarnWevoUserSpi.h"

#include <atomic>

// Thread: the callbacks on the API's thread; the counters read from any
// thread.
class CSessionCountingSpi : public CQuarnWevoUserSpi
{
public:
    void OnFrontConnected() override { ++m_connected; }
    void OnFrontDisconnected(int) override { ++m_lost; }
    void OnRspAuthenticate(CZEBRspAuthenticateField*, CZEBRspInfoField* info, int, bool) override
    {
        m_authenticated = Ok(info) ? 1 : -1;
    }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField* info, int, bool) override
    {
        m_loggedIn = Ok(info) ? 1 : -1;
    }

    std::atomic<int> m_connected{0};
    std::atomic<int> m_lost{0};
    std::atomic<int> m_authenticated{0};
    std::atomic<int> m_loggedIn{0};

protected:
    // Whether an answer carries no error.
    static bool Ok(const CZEBRspInfoField* info) { return info == nullptr || info->ErrorID == 0; }
};

#endif
