#include "sslnetwork/win/CSchannelClient.h"

#include "network/AddressDiagnostic.h"
#include "network/CServiceName.h"
#include "platform/SocketApi.h"
#include "sslnetwork/win/CSchannelChannel.h"
#include "sslnetwork/win/CSchannelSession.h"

#include <memory>

CSchannelClient::CSchannelClient(int waitMs, int maxWaits) : m_nWaitMs(waitMs), m_nMaxWaits(maxWaits)
{
}

CSchannelClient::~CSchannelClient()
{
}

CChannel* CSchannelClient::AttachSocket(CServiceName* name, int socket)
{
    m_host = name->Host();
    m_location = name->GetLocation();
    m_pErrorText = nullptr;
    return CreateChannel(socket);
}

CChannel* CSchannelClient::Connect(CServiceName* name)
{
    m_host = name->Host();
    m_location = name->GetLocation();
    return CTcpClient::Connect(name);
}

CChannel* CSchannelClient::CreateChannel(int socket)
{
    // The handshake waits for the socket itself: it must not block.
    u_long nonBlocking = 1;
    ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &nonBlocking);
    std::unique_ptr<CSchannelSession> session(new CSchannelSession());
    std::string cause;
    if (!session->Handshake(static_cast<SOCKET>(socket), m_host, m_nWaitMs, m_nMaxWaits, cause)) {
        session.reset();
        CloseSocket(socket);
        PrintAddressDiagnostic("TLS handshake failed with", m_location.empty() ? m_host.c_str() : m_location.c_str(),
                               cause);
        return nullptr;
    }
    return new CSchannelChannel(session.release(), socket);
}
