#ifndef KQ_USERAPI_SE_CMULTICASTMDUSERAPIIMPLBASE_H
#define KQ_USERAPI_SE_CMULTICASTMDUSERAPIIMPLBASE_H

#include "ZEBFieldStructs.h"
#include "event/CEventHandler.h"
#include "udpmdprotocol/CUdpMDPackage.h"

#include "platform/CTestHook.h"
#include "platform/SocketApi.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CChannel;
class CMarketDataOwner;
class CSelectReactor;

const int EVENT_MCAST_START = 0x42000;
const int EVENT_MCAST_STOP = 0x42001;
const int EVENT_MCAST_NEXT_INTERFACE = 0x42002;
const int TIMER_MCAST_JOIN = 1000;
const int MCAST_JOIN_WAIT_MS = 10000;
const int MCAST_RETRY_PAUSE_MS = 5000;
const int MCAST_RECEIVE_BUFFER = 2048;

// The multicast market-data receiver of an API object. The front announces
// a group on the TCP session; the receiver joins it on one local interface
// after the other (the one carrying the TCP session first) until datagrams
// from the announced source arrive, reports the group back once, merges
// depth records into the owner's storage and delivers the records whose
// exchange or instrument is subscribed. Reads its own socket on a reactor
// thread of its own.
//
// Each START and STOP begins a new generation of the joining cycle: the
// next-interface events carry the generation they were posted in, and the
// join timer remembers the one it was set in, so that an event or timer of
// an earlier cycle (queued before a stop or a new announcement) does
// nothing and only one cycle ever runs.
//
// SetGroupInfo runs on the owner's thread: the group record and the local
// address of the TCP connection (kept as text, taken while the connection
// exists) are handed over under m_groupMutex. The filters are changed on the
// application's threads (inside the API object's request mutex, once a
// subscription is sent), switched off on the owner's thread when the TCP
// session is lost (inside the request mutex too, before a next session can
// take a subscription), and read on the receiver's, all under
// m_filterMutex, which is never held while another lock is taken.
// Thread: its own reactor thread; owner and application calls under m_groupMutex and m_filterMutex.
class CMulticastMDUserApiImplBase : public CEventHandler
{
public:
    // The receiver takes the reactor and deletes it in Release.
    CMulticastMDUserApiImplBase(CSelectReactor* reactor, CMarketDataOwner* owner);

    int HandleInput() override;
    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, int dwParam, void* pParam) override;
    void GetIds(int* readId, int* writeId) override;

    // Loads the interface list, registers for input and starts the reactor
    // thread.
    virtual void Init();
    virtual int Join();
    // Stops and joins the reactor thread, deletes the receiver and then its
    // reactor.
    virtual void Release();
    // Whether the caller runs on the receiver's reactor thread.
    bool IsReceiverThread() const;

    // With a record: keeps the group (a port outside 1 to 65535 or an
    // address that does not parse skips the record) and the local address
    // of the channel, and starts joining. Without (the TCP session was
    // lost): switches every filter entry off before it returns, and has the
    // receiver's thread stop receiving.
    void SetGroupInfo(const CZEBMulticastGroupInfoField* pGroupInfo, CChannel* pChannel);

    // One datagram that came from the announced source, on the receiver's
    // thread: the first one reports the group, a 2-byte one is a heartbeat,
    // any other is a text record. At most MCAST_RECEIVE_BUFFER bytes are
    // taken, as a read would. HandleInput calls it; the fuzz target feeds it.
    void HandleSourceDatagram(const char* data, size_t length);

    void SubscribeInstruments(char* ppInstrumentID[], int nCount);
    void UnsubscribeInstruments(char* ppInstrumentID[], int nCount);
    void SubscribeExchanges(const CZEBExchangeField* pExchanges, int nCount);
    void UnsubscribeExchanges(const CZEBExchangeField* pExchanges, int nCount);

    // Test settings, before Init: the interface list in place of the
    // machine's, and the two waits of the joining cycle.
    void SetInterfaces(const std::vector<std::string>& interfaces);
    void SetJoinWaits(int joinWaitMs, int retryPauseMs);
    // Test hook (CTestHook), set before Init: run on the receiver's thread
    // when it handles the stop of a lost session, before it stops
    // receiving (a test holds the receiver's thread there).
    void SetBeforeReceivingStops(std::function<void()> step) { m_BeforeReceivingStops.Set(std::move(step)); }

    // Observations for tests (thread-safe).
    std::vector<std::string> GetJoinAttempts();
    // Joins that succeeded (socket bound and member of the group).
    int GetJoinCount() const { return m_nJoins.load(); }
    bool PassesFilter(const char* exchangeId, const char* instrumentId);

protected:
    ~CMulticastMDUserApiImplBase() override;
    // The IPv4 address of every Ethernet-like interface (up, not loopback),
    // the first of each, in the system's order.
    virtual void LoadInterfaces();

private:
    // Starts a new generation: the current one's events and timer lapse.
    void NewGeneration();
    void PrepareInterfaces();
    void NextInterface();
    void PostNextInterface();
    void SetJoinTimer(int ms);
    void JoinOnInterface(const std::string& address);
    void StopReceiving();
    void SwitchFiltersOff();
    void CloseSocket();
    void HandleDepthMarketData();
    void HandleForQuote();
    void SetInstruments(char* ppInstrumentID[], int nCount, bool on);
    void SetExchanges(const CZEBExchangeField* pExchanges, int nCount, bool on);

    CSelectReactor* m_pSelectReactor;
    CMarketDataOwner* m_pOwner;
    // Receiver's thread only.
    int m_nSocket;
    struct sockaddr_in m_ExpectedSource;
    CUdpMDPackage m_TextPackage;
    char m_ReceiveBuffer[MCAST_RECEIVE_BUFFER];
    std::vector<std::string> m_Interfaces;
    size_t m_nPosition;
    bool m_bFirstDatagram;
    bool m_bInterfacesSet;
    int m_nJoinWaitMs;
    int m_nRetryPauseMs;
    // The joining cycle's generation, and the one the join timer belongs to.
    int m_nGeneration;
    int m_nTimerGeneration;
    // The group and the local address of the TCP connection.
    std::mutex m_groupMutex;
    CZEBMulticastGroupInfoField m_GroupInfo;
    std::string m_LocalAddress;
    // The filters.
    std::mutex m_filterMutex;
    std::map<std::string, bool> m_InstrumentFilter;
    std::map<std::string, bool> m_ExchangeFilter;
    // Observations.
    std::mutex m_observeMutex;
    std::vector<std::string> m_JoinAttempts;
    std::atomic<int> m_nJoins;
    CTestHook m_BeforeReceivingStops;
};

#endif
