/*
 * Creates and ends the market-data facade: Create has the maker build the user API object and
 * registers the facade as its callback object, and Release frees that object through its own
 * Release before deleting the facade itself.
 */
#include "mdapi/CWevoMdApiImpl.h"

#include "platform/CVectorRegisterWipe.h"

#include <new>

CWevoMdApiImpl::CWevoMdApiImpl() : m_pUserApi(nullptr), m_pSpi(nullptr)
{
}

CWevoMdApiImpl::~CWevoMdApiImpl()
{
}

CWevoMdApiImpl* CWevoMdApiImpl::Create(const char* pszFlowPath, bool bUdp, bool bMulticast, TUserApiMaker pMaker)
{
    // Nothrow new: a failed allocation yields null, not an exception.
    CWevoMdApiImpl* api = new (std::nothrow) CWevoMdApiImpl();
    if (api == nullptr)
        return nullptr;
    try {
        api->m_pUserApi = pMaker(pszFlowPath, bUdp, bMulticast);
    } catch (...) {
        // The half-built facade is freed before the maker's exception passes on.
        delete api;
        throw;
    }
    if (api->m_pUserApi == nullptr) {
        delete api;
        return nullptr;
    }
    api->m_pUserApi->RegisterSpi(api);
    return api;
}

void CWevoMdApiImpl::Release()
{
    CVectorRegisterWipe wipe; // when the call returns
    if (m_pUserApi != nullptr) {
        m_pUserApi->Release();
        m_pUserApi = nullptr;
    }
    // Nothing may touch a member after this line.
    delete this;
}

void CWevoMdApiImpl::RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo)
{
    CVectorRegisterWipe wipe; // when the call returns
    // The market-data library always logs in to the name server in mode '0'.
    if (pFensUserInfo != nullptr)
        pFensUserInfo->LoginMode = '0';
    m_pUserApi->RegisterFensUserInfo(pFensUserInfo);
}

void CWevoMdApiImpl::RegisterSpi(zrn_kavi::CQuarnWevoMdSpi* pSpi)
{
    m_pSpi.store(pSpi, std::memory_order_release);
}
