#ifndef KQ_TESTS_FUZZ_FUZZUSERAPIFEED_H
#define KQ_TESTS_FUZZ_FUZZUSERAPIFEED_H

// What the user API fuzz targets share: one input fed to a front session
// that the user API object built (the object is the session's package
// callback), until the session has read it all or ended; the session is
// then ended and deleted.

#include "channelprotocol/CSessionCallback.h"
#include "tcpnetwork/CTcpChannel.h"
#include "tests/fuzz/FuzzSessionFeed.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "wevoprotocol/CWEVOSession.h"

#include <cstddef>
#include <cstdint>

class CFuzzUserApiSessionCallback : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int) override { disconnected = true; }
    void OnSessionWarning(CSession*, int, int) override {}
    bool disconnected = false;
};

inline void FeedUserApi(CFuzzReactor* reactor, CQuarnWevoUserApiImpl* api, const uint8_t* data, size_t size)
{
    int fds[2];
    if (!OpenFuzzSocketPair(fds))
        return;
    CFuzzUserApiSessionCallback callback;
    CWEVOSession* session = static_cast<CWEVOSession*>(api->CreateSession(new CTcpChannel(fds[0]), 0));
    session->SetSessionCallback(&callback);
    FeedSession(reactor, session, fds, data, size, &callback.disconnected);
}

#endif
