// libFuzzer target for the multicast market-data receive path: datagrams
// from the announced source, as the receiver takes them once its read has
// checked the source. The first one reports the group; then heartbeats are
// skipped and text records read, depth records merged into the storage,
// and what passes the subscription filters delivered. A fresh receiver for
// every input, with filters on one exchange and two instruments.

#include "event/CSelectReactor.h"
#include "tests/fuzz/FuzzMarketDataOwner.h"
#include "userapi_se/md/CMulticastMDUserApiImplBase.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// The receiver as the API object holds it, here deleted after each input
// (its reactor thread never runs).
class CFuzzMulticastReceiver : public CMulticastMDUserApiImplBase
{
public:
    CFuzzMulticastReceiver(CSelectReactor* reactor, CMarketDataOwner* owner)
        : CMulticastMDUserApiImplBase(reactor, owner)
    {
    }
    ~CFuzzMulticastReceiver() override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSelectReactor reactor;
    static CFuzzMarketDataOwner owner;
    owner.Reset();
    CFuzzMulticastReceiver receiver(&reactor, &owner);
    char instrumentA[] = "IO2412-C-4000";
    char instrumentB[] = "au2502";
    char* instruments[] = {instrumentA, instrumentB};
    receiver.SubscribeInstruments(instruments, 2);
    CZEBExchangeField exchange;
    std::memset(&exchange, 0, sizeof(exchange));
    std::strcpy(exchange.ExchangeID, "SHFE");
    receiver.SubscribeExchanges(&exchange, 1);

    size_t at = 0;
    const uint8_t* datagram = nullptr;
    size_t length = 0;
    int count = 0;
    while (NextFuzzDatagram(data, size, &at, &datagram, &length)) {
        receiver.HandleSourceDatagram(reinterpret_cast<const char*>(datagram), length);
        count += length > 0 ? 1 : 0;
    }
    // The group is reported once, for the first datagram.
    if (owner.m_nGroupReports != (count > 0 ? 1 : 0))
        std::abort();
    return 0;
}
