// libFuzzer target for the user API object's receive path: the bytes a
// front sends, read by a front session that the object built (its request
// flows published, its topic subscribers subscribed, the object as the
// session's package callback), so every package reaches the object's
// routing, the generated dispatcher, the handshake, authentication and
// login handlers, the dissemination notice and the topic counts. The
// session runs unthreaded as in the receive target: input is handled by
// calling HandleInput and the session's deletion is dispatched by hand.

#include "tests/fuzz/FuzzFlowDirectory.h"
#include "tests/fuzz/FuzzUserApiFeed.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"

#include <cstddef>
#include <cstdint>

namespace {
// Every callback keeps its default body; the object still calls them.
class CFuzzSpi : public CQuarnWevoUserSpi
{
};

CQuarnWevoUserApiImpl* MakeApi(CFuzzReactor* reactor)
{
    static CFuzzFlowDirectory directory("userapi");
    CQuarnWevoUserApiImpl* api = new CQuarnWevoUserApiImpl(directory.prefix.c_str(), reactor, false, false);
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
    FeedUserApi(&reactor, api, data, size);
    return 0;
}
