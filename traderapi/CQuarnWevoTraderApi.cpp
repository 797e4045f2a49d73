// The exported special members of the trader API class; they copy nothing.
// The two static functions are in CreateWevoTraderApi.cpp.

#include "CQuarnWevoTraderApi.h"

#if defined(_WIN32)
#include "platform/win/MsvcSpecialMembers.h"
#endif

namespace zrn_kavi {

CQuarnWevoTraderApi::CQuarnWevoTraderApi()
{
}

CQuarnWevoTraderApi::CQuarnWevoTraderApi(const CQuarnWevoTraderApi&)
{
}

CQuarnWevoTraderApi& CQuarnWevoTraderApi::operator=(const CQuarnWevoTraderApi&)
{
    return *this;
}

CQuarnWevoTraderApi::~CQuarnWevoTraderApi()
{
}

} // namespace zrn_kavi

#if defined(_WIN32)
// The Microsoft C++ forms of the constructors and of the table of virtual
// methods, which the DLL exports beside these.
KQ_MSVC_SPECIAL_MEMBERS(kq_msvc_traderapi, "8zrn_kavi19CQuarnWevoTraderApi");
#endif
