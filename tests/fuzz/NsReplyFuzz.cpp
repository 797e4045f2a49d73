// libFuzzer target for the name-server reply parser: the input is cut into
// packages (the first byte gives the cut length) and read incrementally;
// every front is written as an address text for a direct and for a
// proxied name server, and each text must parse back to the entry.

#include "network/CServiceName.h"
#include "nsprotocol/CNsReplyParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
class CCheckingSink : public CNsReplySink
{
public:
    CCheckingSink() : m_direct("tcp://10.0.0.1:7000"), m_proxied("socks5://10.0.0.1:7000/user:pw@127.0.0.1:1080") {}

    void OnNsReplyStarted() override { m_nStarts++; }
    void OnNsFront(const TNsFront& front) override
    {
        if (front.port < 0 || front.port > 65535)
            abort();
        std::string direct = CNsReplyParser::FrontAddress(front, &m_direct);
        CServiceName back(direct.c_str());
        if (back.Port() != front.port || back.IsIPv6() != front.ipv6)
            abort();
        std::string proxied = CNsReplyParser::FrontAddress(front, &m_proxied);
        // Through a proxy, IPv6 fronts and TLS fronts (which would become
        // plain TCP) are left out, with the reason the parser gives.
        bool skipped = CNsReplyParser::ProxySkipReason(front, &m_proxied) != nullptr;
        if (front.ipv6 && !skipped)
            abort();
        if (skipped) {
            if (!proxied.empty())
                abort();
            return;
        }
        CServiceName viaProxy(proxied.c_str());
        if (viaProxy.Port() != front.port || viaProxy.ProxyPort() != 1080 ||
            CNsReplyParser::AddressText(front) != viaProxy.Host())
            abort();
    }
    int m_nStarts = 0;

private:
    CServiceName m_direct;
    CServiceName m_proxied;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t cut = data[0] % 32 + 1;
    data++;
    size--;
    CNsReplyParser parser;
    CCheckingSink sink;
    size_t at = 0;
    do {
        size_t n = size - at < cut ? size - at : cut;
        int result = parser.Feed(reinterpret_cast<const char*>(data + at), static_cast<int>(n), &sink);
        at += n;
        if (result == CNsReplyParser::NS_REPLY_COMPLETE)
            break;
        // Only a tail shorter than an entry is ever kept.
        if (parser.GetHeldBytes() >= 18)
            abort();
    } while (at < size);
    if (sink.m_nStarts > 1)
        abort();
    return 0;
}
