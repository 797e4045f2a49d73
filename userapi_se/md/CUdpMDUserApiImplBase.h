#ifndef KQ_USERAPI_SE_CUDPMDUSERAPIIMPLBASE_H
#define KQ_USERAPI_SE_CUDPMDUSERAPIIMPLBASE_H

#include "ptopudpchannelprotocol/CPTOPUdpSessionFactory.h"
#include "udpmdprotocol/CUdpMDPackage.h"
#include "udpmdprotocol/CUdpMDSessionCallback.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

class CMarketDataOwner;

const int TIMER_UDPMD_LOGIN = 0x404;
const int UDPMD_LOGIN_INTERVAL_MS = 1000;
// Reason given to the UDP session closed after the TCP session was lost.
const int UDPMD_DISCONNECT_REASON = 0x1006;
// Posted to the receiver itself: close the UDP session whose id is the
// parameter (the TCP session was lost).
const int EVENT_UDPMD_CLOSE_SESSION = 0x42010;

// The UDP market-data receiver of an API object: one peer-to-peer UDP
// session to a front, on a reactor thread of its own, logged in with the
// session id of the TCP login; depth records are merged into the owner's
// storage and delivered with OnRtnDepthMarketData, for-quote notices with
// OnRtnForQuoteRsp, both on the receiver's thread.
//
// Login and Disconnect are called on the owner's thread; the login value,
// the logged-in mark, the current session and the login package are shared
// with the receiver's thread under m_mutex.
// Thread: its own reactor thread; Login and Disconnect on the owner's thread, under m_mutex.
class CUdpMDUserApiImplBase : public CPTOPUdpSessionFactory, public CUdpMDSessionCallback
{
public:
    // The receiver takes the reactor and deletes it in Release.
    explicit CUdpMDUserApiImplBase(CSelectReactor* reactor);

    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    CPTOPUdpSession* CreateSession(CChannel* channel, bool flag) override;
    // Starts the reactor thread, then the connecter manager's; whether the
    // second one started.
    virtual bool Init();
    virtual int Join();
    // Stops and joins the reactor thread, deletes the receiver and then its
    // reactor. The receiver is gone afterwards.
    virtual void Release();
    // Whether the caller runs on the receiver's reactor thread.
    bool IsReceiverThread() const;
    // Records are dropped until the owner is set.
    virtual void SetOwner(CMarketDataOwner* owner);
    // Registers the UDP address (once; a repeated address is ignored).
    virtual void RegisterFront(const char* address);
    virtual void Login(int32_t value);
    // The TCP session was lost: forgets the login value and the logged-in
    // mark, and closes the current UDP session if there is one.
    virtual void Disconnect();
    virtual void HandleDepthMarketData(CUdpMDPackage* package);
    virtual void HandleForQuote(CUdpMDPackage* package);

    void OnSessionConnected(CPTOPUdpSession* session) override;
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override;
    int HandlePackage(CUdpMDPackage* package, CUdpMDSession* session) override;

    // The UDP address of a front: "udpp" followed by the address from its
    // first ':' up to its path, so that a proxy part (with its user and
    // password) stays behind. Empty for a front the IPv4 receiver cannot
    // use: one without "scheme://", one of an IPv6 scheme, one without a
    // host or without a port from 1 to 65535.
    static std::string MakeUdpAddress(const char* frontAddress);

    // Test setting, before Init: the login repetition interval.
    void SetLoginInterval(int ms) { SetTimer(TIMER_UDPMD_LOGIN, ms); }

    // Observations for tests.
    int GetFrontCount();
    bool IsLoggedIn();
    bool HasSession();

protected:
    ~CUdpMDUserApiImplBase() override;

private:
    // Writes the login text for the login value to the current session's
    // channel; called with m_mutex held.
    void SendLogin();

    CSelectReactor* m_pSelectReactor;
    std::mutex m_mutex;
    CUdpMDPackage m_LoginPackage;
    bool m_bLoggedIn;
    int32_t m_nLoginValue;
    CPTOPUdpSession* m_pCurrentSession;
    std::atomic<CMarketDataOwner*> m_pOwner;
    std::mutex m_frontMutex;
    std::set<std::string> m_Fronts;
};

#endif
