#ifndef KQ_MDAPI_CWEVOMDAPIIMPL_H
#define KQ_MDAPI_CWEVOMDAPIIMPL_H

#include "CQuarnWevoMdApi.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"

#include <atomic>

// The market-data API object: a thin facade over one user API object. It
// passes its methods on to the user API object, is that object's callback
// object, and passes twelve of the user callbacks on to the application.
// The forwarding methods and callbacks are generated from the facade
// schema; Release, RegisterFensUserInfo and RegisterSpi are written here.
// Thread: the API methods on the application's threads; the user callbacks on the library's threads.
class CWevoMdApiImpl final : public zrn_kavi::CQuarnWevoMdApi, public CQuarnWevoUserSpi
{
public:
    typedef CQuarnWevoUserApi* (*TUserApiMaker)(const char* pszFlowPath, bool bUdp, bool bMulticast);

    // A new facade over the user API object that pMaker makes from the
    // three arguments, registered as its callback object; null, leaving
    // nothing behind, when either cannot be made. Exceptions of the maker
    // pass to the caller.
    static CWevoMdApiImpl* Create(const char* pszFlowPath, bool bUdp, bool bMulticast, TUserApiMaker pMaker);

#include "mdapi/MdApiImplDecls.inc"

    CQuarnWevoUserApi* GetUserApi() const
    {
        return m_pUserApi;
    }

private:
    CWevoMdApiImpl();
    ~CWevoMdApiImpl();
    CWevoMdApiImpl(const CWevoMdApiImpl&) = delete;
    CWevoMdApiImpl& operator=(const CWevoMdApiImpl&) = delete;

    CQuarnWevoUserApi* m_pUserApi;                  // owned, but freed through its own Release (it joins its threads)
    std::atomic<zrn_kavi::CQuarnWevoMdSpi*> m_pSpi; // borrowed: the application's
};

#endif
