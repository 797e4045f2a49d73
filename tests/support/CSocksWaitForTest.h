#ifndef KQ_TESTS_SUPPORT_CSOCKSWAITFORTEST_H
#define KQ_TESTS_SUPPORT_CSOCKSWAITFORTEST_H

// Test kit: the SOCKS transport's wait of each negotiation step set for one
// test, and put back when the object goes.
//   CSocksWaitForTest wait(200);   // a silent proxy times out at once
//   CSocksWaitForTest wait(3 * kWaitCapMs); // or never within the test

#include "socksnetwork/CSocksNetworkFactory.h"

namespace kqtest {

// Thread: the test's thread, while no connect round runs.
class CSocksWaitForTest
{
public:
    explicit CSocksWaitForTest(int ms) : m_nSaved(g_SocksNetworkFactory.GetWaitTimeout())
    {
        g_SocksNetworkFactory.SetWaitTimeout(ms);
    }
    ~CSocksWaitForTest() { g_SocksNetworkFactory.SetWaitTimeout(m_nSaved); }
    CSocksWaitForTest(const CSocksWaitForTest&) = delete;
    CSocksWaitForTest& operator=(const CSocksWaitForTest&) = delete;

private:
    int m_nSaved;
};

} // namespace kqtest

#endif
