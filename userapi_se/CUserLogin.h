#ifndef KQ_USERAPI_SE_CUSERLOGIN_H
#define KQ_USERAPI_SE_CUSERLOGIN_H

#include "ZEBFieldStructs.h"
#include "platform/CMutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

class CFieldDescribe;
class CPasswordProtection;
class CQuarnWevoUserApiImplBase;
class CQuarnWevoUserSpi;
class CTopicSubscriptions;
class CUserRequestPath;
class CWEVOPackage;

// Who the user is: the authentication (and the answer to its challenge),
// the login with the resume point of every subscribed topic, the requests
// that carry a password pair (protected under the verified session secret
// when the front takes them protected), their answers, and the trading day
// the login answers bring.
// Thread: requests on application threads, answers on the reactor; its record under the request mutex, the day
// published whole (GetTradingDay).
class CUserLogin
{
public:
    CUserLogin(CQuarnWevoUserApiImplBase* owner, CUserRequestPath* requests, CPasswordProtection* protection,
               CTopicSubscriptions* topics, const std::atomic<CQuarnWevoUserSpi*>* spi);
    ~CUserLogin();
    CUserLogin(const CUserLogin&) = delete;
    CUserLogin& operator=(const CUserLogin&) = delete;

    // The local trading day, from the trading day flow's phase.
    void SetTradingDay(uint16_t phase);
    // The local trading day's text, on any thread without a lock. Each day
    // the object has had keeps a text of its own, filled before it is
    // published and never written again: a pointer handed out stays valid
    // and shows its day whole until the object goes, while the next call
    // returns the new day.
    const char* GetTradingDay() const { return m_pTradingDay.load(std::memory_order_acquire); }
    // The front's version from its login answer (0: none since the last
    // lost session).
    void ResetFrontVersion() { m_nFrontVersion.store(0); }
    bool IsFrontAtLeast(int version) const { return m_nFrontVersion.load() >= version; }

    int ReqAuthenticate(CZEBReqAuthenticateField* pReqAuthenticate, int nRequestID);
    void HandleRspAuthenticate(CWEVOPackage* pPackage);
    int ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID);
    // A request with two password members at the offsets, protected (only
    // under a key this session verified) when the front's version is at
    // least nProtectFrom (0: always). The version is read under the request
    // mutex, with the key's check: a session lost and replaced meanwhile
    // gives the new session's version (0 until its login answer).
    int SendPasswordPair(uint32_t tid, const void* field, size_t size, int nRequestID, int nProtectFrom,
                         size_t firstOffset, size_t secondOffset, const CFieldDescribe* describe);
    // The login answer as the engine sees it first (a new trading day, the
    // UDP receiver's login), and as the application sees it.
    // False when the answer lacks its login or response information: it
    // then goes no further.
    bool HandleLoginResponse(CWEVOPackage* pPackage);
    void HandleRspUserLogin(CWEVOPackage* pPackage);
    void HandleRspUserPasswordUpdate(CWEVOPackage* pPackage);

    // Wipes the login record (release).
    void Wipe();

private:
    // The login's record and package, under the request mutex (the request
    // path's build): false when it could not be built.
    bool BuildLogin(const CZEBReqUserLoginField* pReqUserLogin, CWEVOPackage* package);
    // The response frame (DeliverResponseRows) to one typed callback.
    template <class TField>
    void DeliverRows(CWEVOPackage* pPackage, const CFieldDescribe* pDescribe,
                     void (CQuarnWevoUserSpi::*pCallback)(TField*, CZEBRspInfoField*, int, bool));
    CQuarnWevoUserSpi* GetSpi() const { return m_pSpi->load(std::memory_order_acquire); }
    // Makes the eight-character day the current one.
    void PublishTradingDay(const std::string& day);

    CQuarnWevoUserApiImplBase* m_pOwner;
    CUserRequestPath* m_pRequests;
    CPasswordProtection* m_pProtection;
    CTopicSubscriptions* m_pTopics;
    const std::atomic<CQuarnWevoUserSpi*>* m_pSpi;
    // The texts of the days the object has had (guarded by m_dayMutex; a
    // set's elements never move), and the current one among them.
    CMutex m_dayMutex;
    std::set<std::string> m_TradingDays;
    std::atomic<const char*> m_pTradingDay;
    // The login being built: wiped as soon as its package is (it holds the
    // password's clear bytes behind the protected block).
    CZEBReqUserLoginField m_LoginRecord;
    std::atomic<int> m_nFrontVersion;
};

#endif
