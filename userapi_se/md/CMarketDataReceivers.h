#ifndef KQ_USERAPI_SE_CMARKETDATARECEIVERS_H
#define KQ_USERAPI_SE_CMARKETDATARECEIVERS_H

#include "platform/CMutex.h"

#include <atomic>

class CMarketDataOwner;
class CMulticastMDUserApiImplBase;
class CUdpMDUserApiImplBase;

// The market-data receivers of one API object and their life: a UDP object
// has one UDP receiver, fed with the UDP address of every front registered;
// a UDP and multicast object has one multicast receiver, whose group comes
// from the front over TCP; any other object has none. A receiver made
// after Start starts at once. Each runs on a reactor thread of its own.
// Thread: any thread; creation, start and release under m_mutex, the receivers read through atomics.
class CMarketDataReceivers
{
public:
    // owner: borrowed, outlives the receivers (Release before it goes).
    CMarketDataReceivers(CMarketDataOwner* owner, bool udp, bool multicast);
    // Releases the receivers left.
    ~CMarketDataReceivers();
    CMarketDataReceivers(const CMarketDataReceivers&) = delete;
    CMarketDataReceivers& operator=(const CMarketDataReceivers&) = delete;

    // A front registered with the API object: creates the object's receiver
    // if it has none, and gives a UDP receiver the front's UDP address.
    void AddFront(const char* pszFrontAddress);
    // Starts the receivers there are and those made later.
    void Start();
    // Releases the receivers (their threads joined).
    void Release();
    // The TCP session was lost: a UDP receiver logs out, a multicast
    // receiver switches its filter off before this returns and leaves its
    // group on its own thread.
    void OnSessionLost();
    // Whether the caller runs on a receiver's reactor thread.
    bool IsReceiverThread() const;

    // The receivers (null when there is none).
    CUdpMDUserApiImplBase* GetUdpReceiver() const { return m_pUdpReceiver.load(); }
    CMulticastMDUserApiImplBase* GetMulticastReceiver() const { return m_pMulticastReceiver.load(); }

private:
    CMarketDataOwner* m_pOwner; // borrowed: the API object
    bool m_bUdp;
    bool m_bMulticast;
    CMutex m_mutex;
    bool m_bStarted;
    std::atomic<CUdpMDUserApiImplBase*> m_pUdpReceiver;
    std::atomic<CMulticastMDUserApiImplBase*> m_pMulticastReceiver;
};

#endif
