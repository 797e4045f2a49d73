/*
 * Timer-driven connection attempt for one front. While the factory is below its session limit, it
 * opens a channel and hands it synchronously to the factory. It keeps the channel pointer only as
 * an identity.
 */
#include "ptopudpchannelprotocol/CPTOPUdpSessionConnecter.h"

#include "network/CNetworkFactory.h"
#include "ptopudpchannelprotocol/CPTOPUdpConnecterManager.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionFactory.h"

CPTOPUdpSessionConnecter::CPTOPUdpSessionConnecter(CPTOPUdpConnecterManager* manager, CPTOPUdpSessionFactory* factory,
                                                   const char* address)
    : CEventHandler(manager), m_pFactory(factory), m_serviceName(address), m_pChannel(nullptr)
{
}

CPTOPUdpSessionConnecter::~CPTOPUdpSessionConnecter()
{
}

void CPTOPUdpSessionConnecter::OnTimer(int timerId)
{
    (void)timerId;
    // At the limit, for example two sessions out of two, it skips connecting and falls through to
    // stop the timer.
    if (m_pFactory->GetSessionCount() < m_pFactory->GetMaxSessions()) {
        m_pChannel = CNetworkFactory::GetHead()->Connect(&m_serviceName);
        if (m_pChannel == nullptr)
            return; // tried again on the next tick
        if (m_pFactory->SendEvent(EVENT_UDP_CHANNEL_CONNECTED, 0, m_pChannel) != 0) {
            // No session on it; the factory freed the channel.
            m_pChannel = nullptr;
            return;
        }
        static_cast<CPTOPUdpConnecterManager*>(m_pReactor)->OnChannelHandedOver(m_pChannel);
    }
    KillTimer(TIMER_UDP_CONNECT);
}
