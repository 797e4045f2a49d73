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
    CQuarnWevoUserApiImpl* api =
        new (std::nothrow) CQuarnWevoUserApiImpl(pszFlowPath != nullptr ? pszFlowPath : "", reactor, bIsUsingUdp, bIsMulticast);
    if (api == nullptr)
        delete reactor;
    return api;
}

const char* GetUserApiVersion()
{
    return "v3.7.3_20240910 15:16:27.427d0f89";
}
