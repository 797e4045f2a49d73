// A market-data client built for the Microsoft C++ ABI (as by Visual C++) on
// the market-data DLL, linked by name through kaviquarnmduserapi_se.lib:
// logs in, subscribes two instruments, says each depth update until it has
// the number asked for, releases.
//
//   md_msvc --front tcp://127.0.0.1:PORT [--broker ID] [--user ID]
//           [--updates N] [--flow-path PREFIX]
//
// Exit status 0 when the updates came (within 30 seconds).

#include "CQuarnWevoMdApi.h"
#include "ExampleWords.h"
#include "MsvcStandIn.h"

using kqmsvc::Say;
using kqmsvc::SetText;

// An application's own class derived from the API class (the start of a
// test double): its special members call the DLL's, by their Microsoft
// names. The client never makes one; its members have external linkage and
// the program is linked with all of its code kept (/opt:noref), so that the
// loader binds these names too.
class CMdApiDouble : public zrn_kavi::CQuarnWevoMdApi
{
public:
    CMdApiDouble();
    CMdApiDouble(const CMdApiDouble& other);
    ~CMdApiDouble();
    CMdApiDouble& operator=(const CMdApiDouble& other);
};

CMdApiDouble::CMdApiDouble()
{
}

CMdApiDouble::CMdApiDouble(const CMdApiDouble& other) : zrn_kavi::CQuarnWevoMdApi(other)
{
}

CMdApiDouble::~CMdApiDouble()
{
}

CMdApiDouble& CMdApiDouble::operator=(const CMdApiDouble& other)
{
    zrn_kavi::CQuarnWevoMdApi::operator=(other);
    return *this;
}

namespace {

// The client's callbacks, called on the library's thread.
class CClientSpi : public zrn_kavi::CQuarnWevoMdSpi
{
public:
    explicit CClientSpi(int wanted) : m_wanted(wanted) {}

    void OnFrontConnected() override
    {
        Say("front connected\n");
        m_connected.Set();
    }
    void OnFrontDisconnected(int nReason) override
    {
        Say("front disconnected, reason 0x%X (%s)\n", nReason, kqexample::DisconnectReasonText(nReason));
    }
    void OnRspUserLogin(CZEBRspUserLoginField* pLogin, CZEBRspInfoField* pInfo, int, bool) override
    {
        if (pInfo != nullptr && pInfo->ErrorID != 0) {
            Say("login refused: %d %s\n", pInfo->ErrorID, pInfo->ErrorMsg);
            return;
        }
        Say("logged in, trading day %s\n", pLogin != nullptr ? pLogin->TradingDay : "?");
        m_loggedIn.Set();
    }
    void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pInstrument, CZEBRspInfoField* pInfo, int,
                                  bool) override
    {
        Say("subscribed %s%s\n", pInstrument != nullptr ? pInstrument->InstrumentID : "?",
            pInfo != nullptr && pInfo->ErrorID != 0 ? " (refused)" : "");
    }
    void OnRtnDepthMarketData(CZEBDepthMarketDataField* p) override
    {
        Say("%s %s.%03d %-12s last %9.3f vol %6d bid %9.3f x %-4d ask %9.3f x %-4d\n", p->TradingDay, p->UpdateTime,
            p->UpdateMillisec, p->InstrumentID, p->LastPrice, p->Volume, p->BidPrice1, p->BidVolume1, p->AskPrice1,
            p->AskVolume1);
        if (++m_updates == m_wanted)
            m_updated.Set();
    }

    kqmsvc::CStep m_connected, m_loggedIn, m_updated;

private:
    int m_wanted;
    int m_updates = 0; // (on the callback thread only)
};

CZEBReqUserLoginField g_login;

} // namespace

int main(int argc, char** argv)
{
    const char *front = nullptr, *broker = "9999", *user = "demo", *flowPath = "";
    int updates = 10;
    for (int i = 1; i < argc; i += 2) {
        bool known = i + 1 < argc;
        if (known && strcmp(argv[i], "--front") == 0)
            front = argv[i + 1];
        else if (known && strcmp(argv[i], "--broker") == 0)
            broker = argv[i + 1];
        else if (known && strcmp(argv[i], "--user") == 0)
            user = argv[i + 1];
        else if (known && strcmp(argv[i], "--updates") == 0)
            updates = atoi(argv[i + 1]);
        else if (known && strcmp(argv[i], "--flow-path") == 0)
            flowPath = argv[i + 1];
        else {
            front = nullptr;
            break;
        }
    }
    if (front == nullptr || updates < 1) {
        Say("usage: md_msvc --front URL [--broker ID] [--user ID] [--updates N] [--flow-path PREFIX]\n");
        return 2;
    }

    Say("market-data library %s\n", zrn_kavi::CQuarnWevoMdApi::GetApiVersion());
    CClientSpi spi(updates);
    zrn_kavi::CQuarnWevoMdApi* api = zrn_kavi::CQuarnWevoMdApi::CreateWevoMdApi(flowPath, false, false);
    if (api == nullptr) {
        Say("cannot make the API object\n");
        return 1;
    }
    api->RegisterSpi(&spi);
    static char address[256];
    SetText(address, front);
    api->RegisterFront(address);
    api->Init();

    int status = 1;
    if (spi.m_connected.Wait("connection", 30)) {
        SetText(g_login.BrokerID, broker);
        SetText(g_login.UserID, user);
        SetText(g_login.Password, getenv("KAVIQUARN_PASSWORD"));
        int rc = api->ReqUserLogin(&g_login, 1);
        memset(g_login.Password, 0, sizeof(g_login.Password));
        Say("ReqUserLogin -> %d (%s)\n", rc, kqexample::RequestResultText(rc));
        if (rc == 0 && spi.m_loggedIn.Wait("login", 30)) {
            static char call[] = "IO2409-C-3600", put[] = "IO2409-P-3600";
            char* instruments[] = {call, put};
            rc = api->SubscribeMarketData(instruments, 2);
            Say("SubscribeMarketData -> %d (%s)\n", rc, kqexample::RequestResultText(rc));
            if (rc == 0 && spi.m_updated.Wait("depth updates", 30))
                status = 0;
        }
    }
    api->Release();
    return status;
}
