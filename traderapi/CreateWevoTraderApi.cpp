// The trader API's two static functions: the factory over the user API
// object's factory, and the version text.

#include "CQuarnWevoTraderApi.h"

#include "traderapi/CWevoTraderApiImpl.h"
#include "userapi_se/CreateWevoUserApi.h"

namespace zrn_kavi {

CQuarnWevoTraderApi* CQuarnWevoTraderApi::CreateWevoTraderApi(const char* pszFlowPath)
{
    return CWevoTraderApiImpl::Create(pszFlowPath, &CreateWevoUserApi);
}

const char* CQuarnWevoTraderApi::GetApiVersion()
{
    return GetUserApiVersion();
}

} // namespace zrn_kavi
