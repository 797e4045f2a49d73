#ifndef KQ_TESTS_SUPPORT_CSILENTPROXIES_H
#define KQ_TESTS_SUPPORT_CSILENTPROXIES_H

// Test kit: proxies that accept a connection and never answer (loopback
// listeners whose connections wait in the backlog), and the addresses of a
// front through them.
//   CSilentProxies silent(3);
//   std::vector<std::string> fronts = silent.Addresses("socks5", front.GetAddress());
//   fronts.push_back(CSilentProxies::Through("socks5", front.GetAddress(), proxy.Port()));

#include "support/LoopbackListener.h"

#include <memory>
#include <string>
#include <vector>

namespace kqtest {

// Thread: the test's thread.
class CSilentProxies
{
public:
    explicit CSilentProxies(int count)
    {
        for (int i = 0; i < count; i++)
            m_proxies.emplace_back(new CLoopbackListener(CLoopbackListener::LISTENING));
    }

    CLoopbackListener* At(size_t index) { return m_proxies[index].get(); }
    size_t Count() const { return m_proxies.size(); }

    // The front ("tcp://HOST:PORT" or "HOST:PORT") through the proxy on the
    // loopback port: "SCHEME://HOST:PORT/127.0.0.1:PROXYPORT".
    static std::string Through(const std::string& scheme, const std::string& front, int proxyPort)
    {
        const size_t at = front.find("://");
        return scheme + "://" + (at == std::string::npos ? front : front.substr(at + 3)) + "/127.0.0.1:" +
               std::to_string(proxyPort);
    }
    // The front through each silent proxy, in order.
    std::vector<std::string> Addresses(const std::string& scheme, const std::string& front) const
    {
        std::vector<std::string> addresses;
        for (const std::unique_ptr<CLoopbackListener>& proxy : m_proxies)
            addresses.push_back(Through(scheme, front, proxy->Port()));
        return addresses;
    }

private:
    std::vector<std::unique_ptr<CLoopbackListener>> m_proxies;
};

} // namespace kqtest

#endif
