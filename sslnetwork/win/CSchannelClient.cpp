/*
 * Windows' handshake for CTlsClient: makes the socket non-blocking and returns a new
 * CSchannelSession only when its handshake succeeds.
 */
#include "sslnetwork/win/CSchannelClient.h"

#include "platform/SocketApi.h"
#include "sslnetwork/win/CSchannelSession.h"

#include <memory>

CSchannelClient::CSchannelClient(int waitMs, int maxWaits) : CTlsClient(waitMs, maxWaits)
{
}

ITlsConnection* CSchannelClient::Handshake(int socket, const std::string& host, std::string& cause)
{
    // The handshake waits for the socket itself: it must not block.
    u_long nonBlocking = 1;
    ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &nonBlocking);
    std::unique_ptr<CSchannelSession> session(new CSchannelSession());
    // On failure the unique_ptr frees the session; the socket stays open for CTlsClient to close.
    if (!session->Handshake(static_cast<SOCKET>(socket), host, WaitMs(), MaxWaits(), cause))
        return nullptr;
    return session.release();
}
