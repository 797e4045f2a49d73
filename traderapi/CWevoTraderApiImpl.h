#ifndef KQ_TRADERAPI_CWEVOTRADERAPIIMPL_H
#define KQ_TRADERAPI_CWEVOTRADERAPIIMPL_H

#include "CQuarnWevoTraderApi.h"
#include "userapi_se/CQuarnWevoUserApi.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "platform/CMutex.h"
#include "platform/CTestHook.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

// The trader API object: a thin facade over one user API object. It passes
// most methods on to the user API object, is that object's callback object
// and passes the trader callbacks on to the application, keeps the app-type
// state learnt from client authentication, and registers, checks and
// submits the user system information.
// Thread: the API methods on the application's threads, several at once; the user callbacks on the library's threads;
// the registered record under m_registeredMutex (a leaf), the record a login submits the caller's own.
// Derived only by tests.
class CWevoTraderApiImpl : public zrn_kavi::CQuarnWevoTraderApi, public CQuarnWevoUserSpi
{
public:
    // Makes the user API object (flow path, no UDP, no multicast market data).
    typedef CQuarnWevoUserApi* (*TUserApiMaker)(const char* pszFlowPath, bool bUdp, bool bMulticast);

    // A new facade over the user API object that pMaker makes, registered as
    // its callback object; null, leaving nothing behind, when either cannot
    // be made. Exceptions of the maker pass to the caller.
    static CWevoTraderApiImpl* Create(const char* pszFlowPath, TUserApiMaker pMaker);

#include "traderapi/TraderApiImplDecls.inc"

    // Decrypts the first block of a record given by the application: 0, -1
    // (shorter than one block) or -2 (the key cannot be set up).
    int CheckClientSystemInfo(CZEBUserSystemInfoField* pUserSystemInfo);

    // The app-type state ('1' to '4', or whatever the front sent).
    char GetAppType() const
    {
        return m_cAppType.load(std::memory_order_acquire);
    }

    // Test hook (CTestHook), set before the object is used: run by
    // RegisterUserSystemInfo once the kept record is replaced,
    // m_registeredMutex still held (a test holds the registration there).
    void SetBeforeRegistrationUnlocks(std::function<void()> step)
    {
        m_BeforeRegistrationUnlocks.Set(std::move(step));
    }

protected:
    explicit CWevoTraderApiImpl(CQuarnWevoUserApi* pUserApi);
    // Virtual: Release deletes the object, which may be a test's.
    virtual ~CWevoTraderApiImpl();

private:
    CWevoTraderApiImpl(const CWevoTraderApiImpl&) = delete;
    CWevoTraderApiImpl& operator=(const CWevoTraderApiImpl&) = delete;

    // The header and length test of a record given by the application:
    // 0, -6, -1 or -7; may cut ClientSystemInfoLen to one block.
    static int CheckHeaderAndLength(CZEBUserSystemInfoField* pUserSystemInfo);
    // What RegisterUserSystemInfo and SubmitUserSystemInfo check first: a
    // record (-1 without one), CheckClientSystemInfo, then the header and
    // length test.
    int CheckApplicationRecord(CZEBUserSystemInfoField* pUserSystemInfo);
    void SetAppType(char cAppType)
    {
        m_cAppType.store(cAppType, std::memory_order_release);
    }

    // Owned, but freed through its own Release (it joins its threads).
    CQuarnWevoUserApi* m_pUserApi;
    // Borrowed: the application's callback object.
    std::atomic<zrn_kavi::CQuarnWevoTraderSpi*> m_pSpi;
    // The record RegisterUserSystemInfo registered (null: none yet): made,
    // written and copied only under m_registeredMutex, and only whole, so a
    // login never copies half of it. Each login submits a copy of its own
    // (or a record it collected itself), never this one.
    CMutex m_registeredMutex;
    std::unique_ptr<CZEBUserSystemInfoField> m_pRegisteredInfo;
    std::atomic<char> m_cAppType;
    CTestHook m_BeforeRegistrationUnlocks;
};

#endif
