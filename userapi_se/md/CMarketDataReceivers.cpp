#include "userapi_se/md/CMarketDataReceivers.h"

#include "event/CSelectReactor.h"
#include "network/AddressDiagnostic.h"
#include "network/CServiceName.h"
#include "platform/CMutexGuard.h"
#include "userapi_se/md/CMulticastMDUserApiImplBase.h"
#include "userapi_se/md/CUdpMDUserApiImplBase.h"

#include <string>

CMarketDataReceivers::CMarketDataReceivers(CMarketDataOwner* owner, bool udp, bool multicast)
    : m_pOwner(owner), m_bUdp(udp), m_bMulticast(multicast), m_bStarted(false), m_pUdpReceiver(nullptr),
      m_pMulticastReceiver(nullptr)
{
}

CMarketDataReceivers::~CMarketDataReceivers()
{
    Release();
}

void CMarketDataReceivers::AddFront(const char* pszFrontAddress)
{
    if (!m_bUdp)
        return;
    CMutexGuard guard(&m_mutex);
    if (m_bMulticast) {
        // The group comes from the front over TCP: no address is passed on.
        if (GetMulticastReceiver() != nullptr)
            return;
        CMulticastMDUserApiImplBase* multicast = new CMulticastMDUserApiImplBase(new CSelectReactor(), m_pOwner);
        // A receiver made after Start starts at once.
        if (m_bStarted)
            multicast->Init();
        m_pMulticastReceiver.store(multicast);
        return;
    }
    CUdpMDUserApiImplBase* udp = GetUdpReceiver();
    bool created = udp == nullptr;
    if (created)
        udp = new CUdpMDUserApiImplBase(new CSelectReactor());
    std::string address = CUdpMDUserApiImplBase::MakeUdpAddress(pszFrontAddress);
    if (!address.empty())
        udp->RegisterFront(address.c_str());
    else if (pszFrontAddress != nullptr && pszFrontAddress[0] != '\0')
        // The front still serves the TCP session; the receiver only leaves
        // it out, where connecting would end the process.
        PrintAddressDiagnostic(("Skipped front " + CServiceName::PrintableLocation(pszFrontAddress) + " for").c_str(),
                               "UDP market data", "the UDP receiver speaks IPv4 with a port only");
    udp->SetOwner(m_pOwner);
    if (created) {
        if (m_bStarted)
            udp->Init();
        m_pUdpReceiver.store(udp);
    }
}

void CMarketDataReceivers::Start()
{
    CMutexGuard guard(&m_mutex);
    m_bStarted = true;
    if (GetUdpReceiver() != nullptr)
        GetUdpReceiver()->Init();
    if (GetMulticastReceiver() != nullptr)
        GetMulticastReceiver()->Init();
}

void CMarketDataReceivers::Release()
{
    CMutexGuard guard(&m_mutex);
    if (CUdpMDUserApiImplBase* udp = m_pUdpReceiver.exchange(nullptr))
        udp->Release();
    if (CMulticastMDUserApiImplBase* multicast = m_pMulticastReceiver.exchange(nullptr))
        multicast->Release();
}

void CMarketDataReceivers::OnSessionLost()
{
    if (GetUdpReceiver() != nullptr)
        GetUdpReceiver()->Disconnect();
    if (GetMulticastReceiver() != nullptr)
        GetMulticastReceiver()->SetGroupInfo(nullptr, nullptr);
}

bool CMarketDataReceivers::IsReceiverThread() const
{
    // Without the lock: it is held while a receiver's thread is joined, and
    // a receiver is deleted only after its thread was joined.
    CUdpMDUserApiImplBase* udp = GetUdpReceiver();
    if (udp != nullptr && udp->IsReceiverThread())
        return true;
    CMulticastMDUserApiImplBase* multicast = GetMulticastReceiver();
    return multicast != nullptr && multicast->IsReceiverThread();
}
