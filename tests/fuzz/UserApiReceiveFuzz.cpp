// libFuzzer target for the user API object's receive path: the bytes a
// front sends, read by a front session that the object built (its request
// flows published, its topic subscribers subscribed, the object as the
// session's package callback), so every package reaches the object's
// routing, the generated dispatcher, the handshake, authentication and
// login handlers, the dissemination notice and the topic counts. The
// session runs unthreaded as in the receive target: input is handled by
// calling HandleInput and the session's deletion is dispatched by hand.

#include "channelprotocol/CSessionCallback.h"
#include "tests/fuzz/FuzzSessionFeed.h"
#include "tcpnetwork/CTcpChannel.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "wevoprotocol/CWEVOSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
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

// The flow files' directory, removed when the process ends.
struct TFlowDirectory
{
    TFlowDirectory()
    {
        char pattern[] = "/tmp/kqfuzz-userapi-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TFlowDirectory()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

CQuarnWevoUserApiImpl* MakeApi(CFuzzReactor* reactor)
{
    static TFlowDirectory directory;
    static std::string prefix = directory.path + "/";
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
    if (!OpenFuzzSocketPair(fds))
        return 0;

    CFuzzSessionCallback callback;
    CWEVOSession* session = static_cast<CWEVOSession*>(api->CreateSession(new CTcpChannel(fds[0]), 0));
    session->SetSessionCallback(&callback);

    FeedSession(&reactor, session, fds, data, size, &callback.disconnected);
    return 0;
}
