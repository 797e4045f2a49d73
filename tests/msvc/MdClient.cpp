// A market-data client built for the Microsoft C++ ABI (as by Visual C++) on
// the market-data DLL, linked by name through kaviquarnmduserapi_se.lib:
// logs in, subscribes two instruments, says each depth update until it has
// the number asked for, releases.
//
//   md_msvc --front tcp://127.0.0.1:PORT [--broker ID] [--user ID]
//           [--updates N] [--flow-path PREFIX]
//
// Exit status 0, after the line "done: M updates received" (M the updates
// said), when the updates came (within 30 seconds); "failed" otherwise.

#include "ApiDouble.h"
#include "CQuarnWevoMdApi.h"
#include "ExampleWords.h"
#include "MsvcStandIn.h"

using kqmsvc::Say;
using kqmsvc::SetText;

// The DLL's special members, as an application's own derived class uses them.
template class kqmsvc::CApiDouble<zrn_kavi::CQuarnWevoMdApi>;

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
    void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pInstrument, CZEBRspInfoField* pInfo, int, bool) override
    {
        Say("subscribed %s%s\n", pInstrument != nullptr ? pInstrument->InstrumentID : "?",
            pInfo != nullptr && pInfo->ErrorID != 0 ? " (refused)" : "");
    }
    // An instrument's first record is its full record (the front sends it
    // when the instrument is subscribed), the later ones its updates.
    void OnRtnDepthMarketData(CZEBDepthMarketDataField* p) override
    {
        const int seen = Seen(p->InstrumentID);
        if (seen < 0) {
            Say("%s: a record of an instrument not subscribed\n", p->InstrumentID);
            return;
        }
        if (seen == 0) {
            Say("%-13s full record: trading day %s, time %s.%03d, last %.3f, volume %d, bid %.3f x %d, ask %.3f x %d\n",
                p->InstrumentID, p->TradingDay, p->UpdateTime, p->UpdateMillisec, p->LastPrice, p->Volume, p->BidPrice1,
                p->BidVolume1, p->AskPrice1, p->AskVolume1);
            return;
        }
        Say("%-13s update %d: time %s.%03d, last %.3f, volume %d, bid %.3f x %d, ask %.3f x %d\n", p->InstrumentID,
            seen, p->UpdateTime, p->UpdateMillisec, p->LastPrice, p->Volume, p->BidPrice1, p->BidVolume1, p->AskPrice1,
            p->AskVolume1);
        if (++m_updates == m_wanted)
            m_updated.Set();
    }

    // The updates received (read once the library has stopped calling back).
    int Updates() const { return m_updates; }

    kqmsvc::CStep m_connected, m_loggedIn, m_updated;

private:
    // The records of the instrument received before this one (and counts
    // this one); -1 for an instrument not among the two subscribed.
    int Seen(const char* pszInstrument)
    {
        for (TInstrument& known : m_instruments) {
            if (known.id[0] == '\0')
                SetText(known.id, pszInstrument);
            if (strcmp(known.id, pszInstrument) == 0)
                return known.records++;
        }
        return -1;
    }

    struct TInstrument
    {
        char id[sizeof(CZEBDepthMarketDataField::InstrumentID)];
        int records;
    };
    // (On the callback thread only.)
    TInstrument m_instruments[2] = {};
    int m_wanted;
    int m_updates = 0;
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
    if (status == 0)
        Say("done: %d updates received\n", spi.Updates());
    else
        Say("failed\n");
    return status;
}
