// A minimal program built against the installed market-data library
// (C++11): makes an API object on a flow path, reads its version and
// trading day, and releases it. Exit status 0 when all of that worked.

#include "CQuarnWevoMdApi.h"
#include "ConsumerRun.h"

#include <string>

int main(int argc, char* argv[])
{
    std::string flowPath = argc > 1 ? argv[1] : "";
    return kqconsumer::RunConsumer<zrn_kavi::CQuarnWevoMdApi, zrn_kavi::CQuarnWevoMdSpi>(
        "market data", zrn_kavi::CQuarnWevoMdApi::GetApiVersion(),
        [&flowPath] { return zrn_kavi::CQuarnWevoMdApi::CreateWevoMdApi(flowPath.c_str(), false, false); });
}
