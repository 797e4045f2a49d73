// A minimal program built against the installed trader library (C++11):
// makes an API object on a flow path, reads its version and trading day,
// and releases it. Exit status 0 when all of that worked.

#include "ConsumerRun.h"
#include "CQuarnWevoTraderApi.h"

#include <string>

int main(int argc, char* argv[])
{
    std::string flowPath = argc > 1 ? argv[1] : "";
    return kqconsumer::RunConsumer<zrn_kavi::CQuarnWevoTraderApi, zrn_kavi::CQuarnWevoTraderSpi>(
        "trader", zrn_kavi::CQuarnWevoTraderApi::GetApiVersion(),
        [&flowPath] { return zrn_kavi::CQuarnWevoTraderApi::CreateWevoTraderApi(flowPath.c_str()); });
}
