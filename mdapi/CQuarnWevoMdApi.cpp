// The exported special members and static functions of the market-data API
// class; the special members copy nothing.

#include "CQuarnWevoMdApi.h"

#if defined(_WIN32)
#include "platform/win/MsvcSpecialMembers.h"
#endif

#include "mdapi/CWevoMdApiImpl.h"
#include "userapi_se/CreateWevoUserApi.h"

namespace zrn_kavi {

CQuarnWevoMdApi::CQuarnWevoMdApi()
{
}

CQuarnWevoMdApi::CQuarnWevoMdApi(const CQuarnWevoMdApi&)
{
}

CQuarnWevoMdApi& CQuarnWevoMdApi::operator=(const CQuarnWevoMdApi&)
{
    return *this;
}

CQuarnWevoMdApi::~CQuarnWevoMdApi()
{
}

CQuarnWevoMdApi* CQuarnWevoMdApi::CreateWevoMdApi(const char* pszFlowPath, const bool bIsUsingUdp,
                                                  const bool bIsMulticast)
{
    return CWevoMdApiImpl::Create(pszFlowPath, bIsUsingUdp, bIsMulticast, &CreateWevoUserApi);
}

const char* CQuarnWevoMdApi::GetApiVersion()
{
    return GetUserApiVersion();
}

} // namespace zrn_kavi

#if defined(_WIN32)
// The Microsoft C++ forms of the constructors and of the table of virtual
// methods, which the DLL exports beside these.
KQ_MSVC_SPECIAL_MEMBERS(kq_msvc_mdapi, "8zrn_kavi15CQuarnWevoMdApi");
#endif
