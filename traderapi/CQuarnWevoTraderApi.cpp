// The exported special members of the trader API class; they copy nothing.
// The two static functions are in CreateWevoTraderApi.cpp.

#include "CQuarnWevoTraderApi.h"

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
