// A minimal program built against the installed market-data library
// (C++11): makes an API object on a flow path, reads its version and
// trading day, and releases it. Exit status 0 when all of that worked.

#include "CQuarnWevoMdApi.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
class CQuietSpi : public zrn_kavi::CQuarnWevoMdSpi
{
public:
    void OnFrontConnected() override { std::printf("connected\n"); }
};
} // namespace

int main(int argc, char* argv[])
{
    std::string flowPath = argc > 1 ? argv[1] : "";
    const char* version = zrn_kavi::CQuarnWevoMdApi::GetApiVersion();
    std::printf("market-data version %s\n", version);
    zrn_kavi::CQuarnWevoMdApi* api = zrn_kavi::CQuarnWevoMdApi::CreateWevoMdApi(flowPath.c_str(), false, false);
    if (api == nullptr)
    {
        std::printf("no API object\n");
        return 1;
    }
    CQuietSpi spi;
    api->RegisterSpi(&spi);
    std::printf("trading day %s\n", api->GetTradingDay());
    api->Release();
    return std::strncmp(version, "v3.7.3_", 7) == 0 ? 0 : 1;
}
