#include "userapi_se/CreateWevoUserApi.h"

#include "event/CSelectReactor.h"
#include "userapi_se/CQuarnWevoUserApiImpl.h"

#include <cstdio>
#include <new>

CQuarnWevoUserApi* CreateWevoUserApi(const char* pszFlowPath, bool bIsUsingUdp, bool bIsMulticast)
{
    CSelectReactor* reactor = new (std::nothrow) CSelectReactor();
    if (reactor == nullptr)
        return nullptr;
    CQuarnWevoUserApiImpl* api = new (std::nothrow)
        CQuarnWevoUserApiImpl(pszFlowPath != nullptr ? pszFlowPath : "", reactor, bIsUsingUdp, bIsMulticast);
    if (api == nullptr) {
        delete reactor;
        return nullptr;
    }
    if (!api->GetFlowFailure().empty()) {
        // An unusable flow path is the caller's to handle: nothing of the
        // object is left (it never started a thread).
        fprintf(stderr, "%s\n", api->GetFlowFailure().c_str());
        fflush(stderr);
        api->Release();
        return nullptr;
    }
    return api;
}

const char* GetUserApiVersion()
{
    return "v3.7.3_20240910 15:16:27.427d0f89";
}
