#include "platform/SocketApi.h"

#include <cstring>

int SocketAcceptFrom(int listener, int client, int maxOthers)
{
    return SocketAcceptFromWith(listener, client, maxOthers, &SocketAccept);
}

int SocketAcceptFromWith(int listener, int client, int maxOthers, TSocketAcceptCall take)
{
    struct sockaddr_storage own;
    memset(&own, 0, sizeof(own));
    socklen_t ownLength = sizeof(own);
    if (getsockname(client, reinterpret_cast<struct sockaddr*>(&own), &ownLength) != 0)
        return -1;
    for (int others = 0; others <= maxOthers;) {
        // (SocketAccept takes only a connection that is waiting; one that
        // went away meanwhile leaves nothing to take, said as "try again",
        // and the wait goes on.)
        TSocketWait wait = {listener, kSocketReadable, 0};
        int ready;
        do
            ready = SocketWait(&wait, 1, -1);
        while (ready < 0 && SocketLastError() == EINTR);
        if (ready < 0)
            return -1;
        struct sockaddr_storage peer;
        memset(&peer, 0, sizeof(peer));
        socklen_t peerLength = sizeof(peer);
        int accepted = take(listener, reinterpret_cast<struct sockaddr*>(&peer), &peerLength);
        if (accepted < 0) {
            if (IsSocketRetry(SocketLastError()))
                continue;
            return -1;
        }
        if (SocketSameEndpoint(peer, own))
            return accepted;
        CloseSocket(accepted);
        others++;
    }
    return -1;
}
