/*
 * Runs the backend's TLS handshake on a connected socket and wraps the resulting connection into a
 * channel; the host and location kept by AttachSocket or Connect are what CreateChannel passes to
 * Handshake and names on a failure line.
 */
#include "sslnetwork/CTlsClient.h"

#include "network/AddressDiagnostic.h"
#include "network/CServiceName.h"
#include "platform/SocketApi.h"
#include "sslnetwork/CSslChannel.h"
#include "sslnetwork/ITlsConnection.h"

CTlsClient::CTlsClient(int waitMs, int maxWaits) : m_nWaitMs(waitMs), m_nMaxWaits(maxWaits)
{
}

CTlsClient::~CTlsClient()
{
}

CChannel* CTlsClient::AttachSocket(CServiceName* name, int socket)
{
    m_host = name->Host();
    m_location = name->GetLocation();
    m_pErrorText = nullptr;
    return CreateChannel(socket);
}

CChannel* CTlsClient::Connect(CServiceName* name)
{
    m_host = name->Host();
    m_location = name->GetLocation();
    return CTcpClient::Connect(name);
}

CChannel* CTlsClient::CreateChannel(int socket)
{
    std::string cause;
    ITlsConnection* connection = Handshake(socket, m_host, cause);
    if (connection == nullptr) {
        // Handshake leaves the socket open when it fails, so it is closed here before null is
        // returned.
        CloseSocket(socket);
        // The line names the location when one was given, else the host.
        PrintAddressDiagnostic("TLS handshake failed with", m_location.empty() ? m_host.c_str() : m_location.c_str(),
                               cause);
        return nullptr;
    }
    return new CSslChannel(connection, socket);
}
