#ifndef KQ_USERAPI_SE_CUSERREQUESTPATH_H
#define KQ_USERAPI_SE_CUSERREQUESTPATH_H

#include "platform/CMutex.h"
#include "platform/CMutexGuard.h"
#include "platform/CTestHook.h"
#include "platform/SocketApi.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class CAPISessionFactory;
class CFieldDescribe;
class CQuarnWevoUserDialogFlow;
class CQuarnWevoUserSpi;
class CSession;
class CTopicSubscriptions;

// The way of a request from the caller's thread to the front: the request
// package every request is built in, the session's dialog and query request
// flows, the query throttle, sending on the caller's thread once the
// session verified its key, the current session (its id, its local address,
// whether its key is verified), and the requests a lost session did not
// send. The request mutex is its own: the collaborators hand it what to send
// (Send, SendUnderVerifiedKey, SendInParts), each request built and handed
// on under one hold of the mutex, and tell it of the session's changes.
// Thread: any thread; its state under the request mutex (recursive: a request being built may read the session's
// local address).
class CUserRequestPath
{
public:
    // Where a request goes: appended to the dialog or the query request flow
    // (the query throttle first), or written to the current session at once,
    // outside the flows.
    enum ETarget
    {
        TO_DIALOG_FLOW,
        TO_QUERY_FLOW,
        TO_SESSION
    };

    CUserRequestPath(CAPISessionFactory* sessions, CTopicSubscriptions* topics);
    ~CUserRequestPath();
    CUserRequestPath(const CUserRequestPath&) = delete;
    CUserRequestPath& operator=(const CUserRequestPath&) = delete;

    // One request, under one hold of the request mutex: the request package
    // is prepared (the TID, last of its chain, the request identifier),
    // build(package) adds the fields and says whether the request may go
    // (false: -1, nothing is sent), and the package goes to the target. A
    // flow gives 0, or -1 (no session, flow full) and for a query -2/-3 from
    // the throttle; the session 0, or -1 without one. The package keeps
    // nothing of the request afterwards, sent or refused: it may have held a
    // password.
    template <class TBuild>
    int Send(ETarget target, uint32_t tid, int requestId, TBuild&& build)
    {
        CMutexGuard guard(&m_mutex);
        return BuildAndHandOn(target, tid, requestId, build);
    }
    // A request of one structure.
    int Send(ETarget target, uint32_t tid, int requestId, const CFieldDescribe* describe, const void* field);
    // As Send, for a request whose passwords are protected under the session
    // secret: -1 unless the current session has verified its key, checked
    // under the same hold of the mutex as the build.
    template <class TBuild>
    int SendUnderVerifiedKey(ETarget target, uint32_t tid, int requestId, TBuild&& build)
    {
        CMutexGuard guard(&m_mutex);
        if (!IsKeyVerified())
            return -1;
        return BuildAndHandOn(target, tid, requestId, build);
    }
    // As SendUnderVerifiedKey when protect() is true, else as Send:
    // protect() is asked under the same hold of the mutex as the key's check
    // and the build, so what it reads of the session (cleared when the
    // session ends, under this mutex) belongs to the session the request
    // goes to. build(package, protect's answer).
    template <class TProtect, class TBuild>
    int SendProtectedIf(ETarget target, uint32_t tid, int requestId, TProtect&& protect, TBuild&& build)
    {
        m_BeforeProtectedSend.Run();
        CMutexGuard guard(&m_mutex);
        const bool bProtect = protect();
        if (bProtect && !IsKeyVerified())
            return -1;
        auto buildProtected = [&](CWEVOPackage* package) { return build(package, bProtect); };
        return BuildAndHandOn(target, tid, requestId, buildProtected);
    }
    // Test hook (CTestHook), set before any request: run by SendProtectedIf
    // on the caller's thread just before it takes the mutex, protect() not
    // asked yet.
    void SetBeforeProtectedSend(std::function<void()> step) { m_BeforeProtectedSend.Set(std::move(step)); }
    // A request in as many packages as it needs, each written to the current
    // session at once: build(package, send) prepares and fills the package
    // and calls send(package) for each one finished (false without a
    // session; the package is wiped), all under one hold of the mutex. What
    // build returns is returned.
    template <class TBuild>
    int SendInParts(TBuild&& build)
    {
        CMutexGuard guard(&m_mutex);
        return build(&m_Package, [this](CWEVOPackage*) { return WriteToSession(); });
    }

    // A new session's request flows, published on it before any request
    // can reach them: a request reaches them once the session is the
    // current one (BeginSession), and gets -1 until then. The previous ones
    // are deleted.
    void ReplaceFlows(CQuarnWevoUserDialogFlow* dialog, CQuarnWevoUserDialogFlow* query);
    // A session came up (reactor thread): under the request mutex, enter()
    // puts it where a request finds it (the factory's session map), then it
    // is the current session, with the local address of its socket (null:
    // unknown).
    template <class TEnter>
    void BeginSession(uint32_t sessionId, const sockaddr_storage* local, TEnter&& enter)
    {
        CMutexGuard guard(&m_mutex);
        enter();
        SetCurrentSession(sessionId, local);
    }
    // The current session was lost (reactor thread): under the request
    // mutex, leave() takes it out of where a request finds it, with what
    // else ends with it; the path forgets it, its local address and its
    // verified key, and takes out of its flows the request identifiers of
    // every accepted request that it did not write whole, in the order
    // accepted (dialog, then query). The flows are then deleted, so requests
    // get -1 until the next session.
    template <class TLeave>
    void EndSession(CSession* session, std::vector<uint32_t>* unsentRequestIds, TLeave&& leave)
    {
        CMutexGuard guard(&m_mutex);
        leave();
        SetCurrentSession(0, nullptr);
        TakeUnsentRequests(session, unsentRequestIds);
    }
    // Each of them to OnRspError, once (without the mutex).
    static void ReportUnsentRequests(const std::atomic<CQuarnWevoUserSpi*>& spi,
                                     const std::vector<uint32_t>& requestIds);

    // The current session (0: none); without the mutex, where a stale value
    // does no harm.
    uint32_t GetSessionID() const { return m_nSessionID.load(); }
    // The local address of the current session's socket; false without a
    // session or when it is unknown.
    bool GetLocalAddress(sockaddr_storage* local);
    // The session's key is being replaced (reactor thread): from now on no
    // password is protected and no request is sent from the caller's thread
    // until the session verifies the new key.
    void ForgetVerifiedKey();
    // The session verified its key (reactor thread): true when it is still
    // the current one, which from now on protects passwords and sends from
    // the caller's thread.
    bool SetKeyVerified(uint32_t sessionId);

    // For a test that reads what the senders write (the request package,
    // the session's send buffers, the object's own bytes): look(package)
    // runs under the request mutex, while no request is built or sent.
    template <class TLook>
    auto Inspect(TLook&& look) -> decltype(look(static_cast<const CWEVOPackage*>(nullptr)))
    {
        CMutexGuard guard(&m_mutex);
        return look(static_cast<const CWEVOPackage*>(&m_Package));
    }

private:
    // Prepares the package, builds and hands on the request (mutex held).
    template <class TBuild>
    int BuildAndHandOn(ETarget target, uint32_t tid, int requestId, TBuild& build)
    {
        m_Package.PreparePackage(tid, WEVO_CHAIN_LAST, WEVO_VERSION);
        m_Package.SetRequestID(static_cast<uint32_t>(requestId));
        if (!build(&m_Package)) {
            Wipe();
            return -1;
        }
        return HandOn(target);
    }
    // The finished request to its target, then wiped (mutex held).
    int HandOn(ETarget target);
    // Finish the request package and append it to a request flow (mutex
    // held): 0, -1 (no current session or flow full), and for queries -2/-3
    // from the throttle. The package is wiped afterwards.
    int AppendToDialog();
    int AppendToQuery();
    // The flow when there is a current session, else null (mutex held).
    CQuarnWevoUserDialogFlow* FlowIfCurrent(CQuarnWevoUserDialogFlow* flow) const;
    // Appends the request package to the flow and, on a verified session
    // whose sending side is free, sends it at once.
    int Append(CQuarnWevoUserDialogFlow* flow);
    // Writes the request package to the current session, outside the flows
    // (mutex held); false without one. The package is wiped afterwards.
    bool WriteToSession();
    // Zeroes what the last request wrote into the package's buffer (mutex
    // held): once a request has been handed on or refused, the package
    // keeps nothing of it, passwords included.
    void Wipe();
    // Zeroes the whole buffer (release).
    void WipeAll();
    // Whether the current session verified the session secret (mutex
    // held): the condition for sending any protected password, and for
    // sending from the caller's thread.
    bool IsKeyVerified() const;
    // The current session and its local address (mutex held); a new one
    // has not verified its key.
    void SetCurrentSession(uint32_t sessionId, const sockaddr_storage* local);
    // At a lost session (mutex held): see EndSession.
    void TakeUnsentRequests(CSession* session, std::vector<uint32_t>* requestIds);

    CMutex m_mutex;
    CWEVOPackage m_Package;
    CAPISessionFactory* m_pSessions;
    CTopicSubscriptions* m_pTopics;
    CQuarnWevoUserDialogFlow* m_pDialogFlow;
    CQuarnWevoUserDialogFlow* m_pQueryFlow;
    std::atomic<uint32_t> m_nSessionID;
    uint32_t m_nVerifiedSessionID;
    // Taken on the reactor thread when the session came up, which alone
    // closes the socket: a caller's thread that read the descriptor could
    // meet it closed or already reused.
    sockaddr_storage m_LocalAddress;
    bool m_bHaveLocalAddress;
    // Set before any request, then only run.
    CTestHook m_BeforeProtectedSend;
};

#endif
