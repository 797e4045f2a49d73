// A minimal program built against both installed libraries (C++11): a
// trader and a market-data API object alive at once in one process, each on
// flow files of its own, then released. Exit status 0 when all of that
// worked.

#include "CQuarnWevoMdApi.h"
#include "CQuarnWevoTraderApi.h"
#include "ConsumerRun.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char* argv[])
{
    std::string flowPath = argc > 1 ? argv[1] : "";
    std::string traderPath = flowPath + "trader-";
    std::string mdPath = flowPath + "md-";
    const char* version = zrn_kavi::CQuarnWevoTraderApi::GetApiVersion();
    std::printf("trader version %s\n", version);
    zrn_kavi::CQuarnWevoTraderApi* trader = zrn_kavi::CQuarnWevoTraderApi::CreateWevoTraderApi(traderPath.c_str());
    if (trader == nullptr) {
        std::printf("trader: no API object\n");
        return 1;
    }
    // The market-data object comes and goes while the trader object lives.
    int status = kqconsumer::RunConsumer<zrn_kavi::CQuarnWevoMdApi, zrn_kavi::CQuarnWevoMdSpi>(
        "market data", zrn_kavi::CQuarnWevoMdApi::GetApiVersion(),
        [&mdPath] { return zrn_kavi::CQuarnWevoMdApi::CreateWevoMdApi(mdPath.c_str(), false, false); });
    std::printf("trader trading day %s\n", trader->GetTradingDay());
    trader->Release();
    return status == 0 && std::strncmp(version, "v3.7.3_", 7) == 0 ? 0 : 1;
}
