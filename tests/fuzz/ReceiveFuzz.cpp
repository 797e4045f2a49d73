// libFuzzer target for the receive path of a front session: the bytes a
// front sends, read by the channel protocol and cut and decoded by the XMP,
// compression and WEVO layers, with subscribers on the four topics and a
// session callback. The session runs unthreaded: its reactor never loops,
// input is handled by calling HandleInput, and the session's own deletion
// event is dispatched by hand.

#include "channelprotocol/CSessionCallback.h"
#include "tests/fuzz/FuzzSessionFeed.h"
#include "tcpnetwork/CTcpChannel.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSession.h"
#include "wevoprotocol/CWEVOSessionCallback.h"
#include "wevoprotocol/CWEVOSubscriber.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A subscriber that walks every field of what it takes, so that the
// package's bytes are read as a real reader would.
class CFuzzSubscriber : public CWEVOSubscriber
{
public:
    explicit CFuzzSubscriber(uint16_t series) : m_nSeries(series), m_nCount(0) {}
    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return m_nSeries; }
    int GetReceivedCount() override { return m_nCount; }
    int HandleMessage(CWEVOPackage* package) override
    {
        if (package->GetSequenceNo() == static_cast<uint32_t>(m_nCount) + 1)
            ++m_nCount;
        return Walk(package);
    }
    static int Walk(CWEVOPackage* package)
    {
        unsigned sum = 0;
        const char* p = package->Address();
        const char* end = package->GetEnd();
        while (end - p >= 4) {
            unsigned len = (static_cast<unsigned char>(p[2]) << 8) | static_cast<unsigned char>(p[3]);
            p += 4;
            if (static_cast<unsigned>(end - p) < len)
                break;
            for (unsigned i = 0; i < len; ++i)
                sum += static_cast<unsigned char>(p[i]);
            p += len;
        }
        return static_cast<int>(sum & 1);
    }
    void Reset(int count) { m_nCount = count; }

private:
    uint16_t m_nSeries;
    int m_nCount;
};

class CFuzzCallback : public CWEVOSessionCallback, public CSessionCallback
{
public:
    int HandlePackage(CWEVOPackage* package, CWEVOSession*) override
    {
        CFuzzSubscriber::Walk(package);
        return 0;
    }
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int) override { disconnected = true; }
    void OnSessionWarning(CSession*, int, int) override {}
    bool disconnected = false;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzReactor reactor;
    static CFuzzSubscriber subscribers[4] = {CFuzzSubscriber(1), CFuzzSubscriber(2), CFuzzSubscriber(3),
                                             CFuzzSubscriber(4)};
    if (size > 65536)
        return 0;
    int fds[2];
    if (!OpenFuzzSocketPair(fds))
        return 0;

    CFuzzCallback callback;
    CWEVOSession* session = new CWEVOSession(&reactor, new CTcpChannel(fds[0]));
    session->SetSessionCallback(&callback);
    session->SetCallback(&callback);
    for (int i = 0; i < 4; ++i) {
        subscribers[i].Reset(i == 1 ? 5 : 0);
        session->Subscribe(&subscribers[i]);
    }

    FeedSession(&reactor, session, fds, data, size, &callback.disconnected);
    return 0;
}
