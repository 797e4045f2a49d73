// libFuzzer target for the market-data facade's receive path: the bytes a
// front sends, read by a front session of the user API object beneath a
// market-data API object, routed by the object and its dispatcher to the
// facade, which passes the market-data callbacks on to the application.
// The application here reads every structure it is handed whole. The
// object is set up as a market-data application has it (no private or
// public topic); the session runs unthreaded as in the user API target.

#include "mdapi/CWevoMdApiImpl.h"
#include "tests/fuzz/FuzzFlowDirectory.h"
#include "tests/fuzz/FuzzUserApiFeed.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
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

CFuzzReactor* g_pReactor = nullptr;

CQuarnWevoUserApi* MakeUserApi(const char* flowPath, bool udp, bool multicast)
{
    return new CQuarnWevoUserApiImpl(flowPath, g_pReactor, udp, multicast);
}

CWevoMdApiImpl* MakeMdApi(CFuzzReactor* reactor)
{
    static CFuzzFlowDirectory directory("mdapi");
    g_pReactor = reactor;
    CWevoMdApiImpl* api = CWevoMdApiImpl::Create(directory.prefix.c_str(), false, false, &MakeUserApi);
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
    FeedUserApi(&reactor, userApi, data, size);
    return 0;
}
