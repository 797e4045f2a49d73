#ifndef KQ_USERAPI_SE_CUSERREQUESTPATH_H
#define KQ_USERAPI_SE_CUSERREQUESTPATH_H

#include "platform/CMutex.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CAPISessionFactory;
class CQuarnWevoUserDialogFlow;
class CQuarnWevoUserSpi;
class CSession;
class CTopicSubscriptions;

// The way of a request from the caller's thread to the front: the request
// package every request is built in, the session's dialog and query request
// flows, the query throttle, sending on the caller's thread once the
// session verified its key, and the requests a lost session did not send.
// Thread: any thread, under the request mutex (recursive: a request built under it is sent under it).
class CUserRequestPath
{
public:
    CUserRequestPath(CAPISessionFactory* sessions, CTopicSubscriptions* topics);
    ~CUserRequestPath();
    CUserRequestPath(const CUserRequestPath&) = delete;
    CUserRequestPath& operator=(const CUserRequestPath&) = delete;

    // The request mutex and the package it guards.
    CMutex* GetMutex() { return &m_mutex; }
    CWEVOPackage* GetPackage() { return &m_Package; }

    // Finish the request package and append it to a request flow. 0, -1
    // (no session or flow full), and for queries -2/-3 from the throttle.
    // The package is wiped afterwards.
    int SendDialog();
    int SendQuery();
    // Sends the request package on the current session, outside the flows;
    // false without one. The package is wiped afterwards.
    bool SendOnSession();
    // Zeroes what the last request wrote into the package's buffer (mutex
    // held): once a request has been handed on or refused, the package
    // keeps nothing of it, passwords included.
    void Wipe();
    // Zeroes the whole buffer (release).
    void WipeAll();

    // The current session (0: none), set under the mutex by the session
    // callbacks; read without it where a stale value does no harm.
    uint32_t GetSessionID() const { return m_nSessionID.load(); }
    void SetSessionID(uint32_t sessionId) { m_nSessionID.store(sessionId); }
    // The session whose key verification succeeded (0: none). Mutex held.
    void SetVerifiedSessionID(uint32_t sessionId) { m_nVerifiedSessionID = sessionId; }
    // Whether the current session verified the session secret (mutex
    // held): the condition for sending any protected password, and for
    // sending from the caller's thread.
    bool IsKeyVerified() const;

    // A new session's request flows, published on it before any request
    // can reach them; the previous ones are deleted.
    void ReplaceFlows(CQuarnWevoUserDialogFlow* dialog, CQuarnWevoUserDialogFlow* query);
    // At a lost session (mutex held): the request identifiers of every
    // accepted request that the session did not write whole, taken out of
    // its flows, in the order accepted (dialog, then query); the flows are
    // then deleted, so requests get -1 until the next session.
    void TakeUnsentRequests(CSession* session, std::vector<uint32_t>* requestIds);
    // Each of them to OnRspError, once (without the mutex).
    static void ReportUnsentRequests(const std::atomic<CQuarnWevoUserSpi*>& spi,
                                     const std::vector<uint32_t>& requestIds);

private:
    // Appends the request package to the flow and, on a verified session
    // whose sending side is free, sends it at once.
    int Append(CQuarnWevoUserDialogFlow* flow);

    CMutex m_mutex;
    CWEVOPackage m_Package;
    CAPISessionFactory* m_pSessions;
    CTopicSubscriptions* m_pTopics;
    CQuarnWevoUserDialogFlow* m_pDialogFlow;
    CQuarnWevoUserDialogFlow* m_pQueryFlow;
    std::atomic<uint32_t> m_nSessionID;
    uint32_t m_nVerifiedSessionID;
};

#endif
