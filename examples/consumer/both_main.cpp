// A minimal program built against both installed libraries (C++11): one
// trader and one market-data API object in one process, each on flow files
// of its own, read and released. Exit status 0 when all of that worked.

#include "CQuarnWevoMdApi.h"
#include "CQuarnWevoTraderApi.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char* argv[])
{
    std::string flowPath = argc > 1 ? argv[1] : "";
    std::string traderPath = flowPath + "trader-";
    std::string mdPath = flowPath + "md-";
    zrn_kavi::CQuarnWevoTraderApi* trader = zrn_kavi::CQuarnWevoTraderApi::CreateWevoTraderApi(traderPath.c_str());
    zrn_kavi::CQuarnWevoMdApi* md = zrn_kavi::CQuarnWevoMdApi::CreateWevoMdApi(mdPath.c_str(), false, false);
    int status = trader != nullptr && md != nullptr ? 0 : 1;
    if (trader != nullptr)
    {
        std::printf("trader %s, trading day %s\n", zrn_kavi::CQuarnWevoTraderApi::GetApiVersion(),
                    trader->GetTradingDay());
        trader->Release();
    }
    if (md != nullptr)
    {
        std::printf("market data %s, trading day %s\n", zrn_kavi::CQuarnWevoMdApi::GetApiVersion(),
                    md->GetTradingDay());
        md->Release();
    }
    if (std::strncmp(zrn_kavi::CQuarnWevoTraderApi::GetApiVersion(), "v3.7.3_", 7) != 0 ||
        std::strncmp(zrn_kavi::CQuarnWevoMdApi::GetApiVersion(), "v3.7.3_", 7) != 0)
        status = 1;
    return status;
}
