// libFuzzer target for the market-data facade's receive path: the bytes a
// front sends, read by a front session of the user API object beneath a
// market-data API object, routed by the object and its dispatcher to the
// facade, which passes the market-data callbacks on to the application.
// The application here reads every structure it is handed whole. The
// object is set up as a market-data application has it (no private or
// public topic); the session runs unthreaded as in the user API target.

#include "channelprotocol/CSessionCallback.h"
#include "mdapi/CWevoMdApiImpl.h"
#include "tcpnetwork/CTcpChannel.h"
#include "tests/fuzz/FuzzSessionFeed.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "wevoprotocol/CWEVOSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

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

template <typename T>
void ReadWhole(const T* p)
{
    if (p == nullptr)
        return;
    volatile unsigned char sum = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
    for (size_t i = 0; i < sizeof(T); ++i)
        sum = static_cast<unsigned char>(sum + bytes[i]);
}

// The application: every structure it is handed is read whole.
class CFuzzMdSpi : public zrn_kavi::CQuarnWevoMdSpi
{
public:
    void OnRspUserLogin(CZEBRspUserLoginField* a, CZEBRspInfoField* b, int, bool) override { Read(a, b); }
    void OnRspUserLogout(CZEBUserLogoutField* a, CZEBRspInfoField* b, int, bool) override { Read(a, b); }
    void OnRspError(CZEBRspInfoField* a, int, bool) override { ReadWhole(a); }
    void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* a, CZEBRspInfoField* b, int, bool) override
    {
        Read(a, b);
    }
    void OnRspUnsubscribeMarketData(CZEBSpecificInstrumentField* a, CZEBRspInfoField* b, int, bool) override
    {
        Read(a, b);
    }
    void OnRspSubscribeSpecificInstrument(CZEBSpecificInstrumentField* a, CZEBRspInfoField* b, int, bool) override
    {
        Read(a, b);
    }
    void OnRspUnsubscribeSpecificInstrument(CZEBSpecificInstrumentField* a, CZEBRspInfoField* b, int, bool) override
    {
        Read(a, b);
    }
    void OnRtnDepthMarketData(CZEBDepthMarketDataField* a) override { ReadWhole(a); }
    void OnRtnForQuoteRsp(CZEBForQuoteRspField* a) override { ReadWhole(a); }

private:
    template <typename A, typename B>
    static void Read(const A* a, const B* b)
    {
        ReadWhole(a);
        ReadWhole(b);
    }
};

// The flow files' directory, removed when the process ends.
struct TFlowDirectory
{
    TFlowDirectory()
    {
        char pattern[] = "/tmp/kqfuzz-mdapi-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern + std::string("/");
    }
    ~TFlowDirectory()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

CFuzzReactor* g_pReactor = nullptr;

CQuarnWevoUserApi* MakeUserApi(const char* flowPath, bool udp, bool multicast)
{
    return new CQuarnWevoUserApiImpl(flowPath, g_pReactor, udp, multicast);
}

CWevoMdApiImpl* MakeMdApi(CFuzzReactor* reactor)
{
    static TFlowDirectory directory;
    g_pReactor = reactor;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(directory.path.c_str(), false, false, &MakeUserApi);
    if (api == nullptr)
        std::abort();
    static CFuzzMdSpi spi;
    api->RegisterSpi(&spi);
    return api;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzReactor reactor;
    static CWevoMdApiImpl* api = MakeMdApi(&reactor);
    static CQuarnWevoUserApiImpl* userApi = static_cast<CQuarnWevoUserApiImpl*>(api->GetUserApi());
    if (size > 65536)
        return 0;
    int fds[2];
    if (!OpenFuzzSocketPair(fds))
        return 0;

    CFuzzSessionCallback callback;
    CWEVOSession* session = static_cast<CWEVOSession*>(userApi->CreateSession(new CTcpChannel(fds[0]), 0));
    session->SetSessionCallback(&callback);

    FeedSession(&reactor, session, fds, data, size, &callback.disconnected);
    return 0;
}
