// libFuzzer target for the user API object's receive path: the bytes a
// front sends, read by a front session that the object built (its request
// flows published, its topic subscribers subscribed, the object as the
// session's package callback), so every package reaches the object's
// routing, the generated dispatcher, the handshake, authentication and
// login handlers, the dissemination notice and the topic counts. The
// session runs unthreaded as in the receive target: input is handled by
// calling HandleInput and the session's deletion is dispatched by hand.

#include "channelprotocol/CSessionCallback.h"
#include "event/CSelectReactor.h"
#include "event/CTimerQueue.h"
#include "tcpnetwork/CTcpChannel.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "wevoprotocol/CWEVOSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
class CFuzzReactor : public CSelectReactor
{
public:
    void Drain()
    {
        DispatchEvents();
        m_nFakeNow += 3600000;
        GetTimerQueue()->Expire(m_nFakeNow);
    }
    uint32_t m_nFakeNow = 0;
};

class CFuzzSessionCallback : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int) override { disconnected = true; }
    void OnSessionWarning(CSession*, int, int) override {}
    bool disconnected = false;
};

// Every callback keeps its default body; the object still calls them.
class CFuzzSpi : public CQuarnWevoUserSpi
{
};

CQuarnWevoUserApiImpl* MakeApi(CFuzzReactor* reactor)
{
    static char dir[] = "/tmp/kqfuzz-userapi-XXXXXX";
    static std::string prefix = std::string(mkdtemp(dir) != nullptr ? dir : "/tmp") + "/";
    CQuarnWevoUserApiImpl* api = new CQuarnWevoUserApiImpl(prefix.c_str(), reactor, false, false);
    static CFuzzSpi spi;
    api->RegisterSpi(&spi);
    api->SubscribePrivateTopic(1);
    api->SubscribePublicTopic(0);
    return api;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzReactor reactor;
    static CQuarnWevoUserApiImpl* api = MakeApi(&reactor);
    if (size > 65536)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));

    CFuzzSessionCallback callback;
    CWEVOSession* session = static_cast<CWEVOSession*>(api->CreateSession(new CTcpChannel(fds[0]), 0));
    session->SetSessionCallback(&callback);

    size_t written = 0;
    while (written < size)
    {
        ssize_t n = write(fds[1], data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    for (int i = 0; i < 32 && !callback.disconnected; ++i)
    {
        session->HandleInput();
        int pending = 0;
        if (ioctl(fds[0], FIONREAD, &pending) != 0 || pending == 0)
            break;
    }
    if (!callback.disconnected)
        session->Disconnect(0);
    reactor.Drain();
    close(fds[1]);
    return 0;
}
