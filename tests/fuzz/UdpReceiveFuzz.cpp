// libFuzzer target for the UDP market-data receive path: datagrams a front
// sends to a peer-to-peer UDP session, read by the UDP channel protocol,
// passed by the heartbeat layer (which keeps the 2-byte heartbeats) to the
// text-record layer, and handed to the API object's UDP receiver, which
// merges depth records into the storage and delivers them. The session is
// the one the receiver builds, on a loopback UDP socket whose peer is a
// socket of this target; it runs unthreaded: each datagram is sent, then
// read by calling HandleInput. A datagram the session cannot take ends it,
// and the rest of the input is not read.

#include "ptopudpchannelprotocol/CPTOPUdpSession.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionCallback.h"
#include "ptopudpnetwork/CPTOPUdpChannel.h"
#include "tests/fuzz/FuzzMarketDataOwner.h"
#include "tests/fuzz/FuzzSessionFeed.h"
#include "userapi_se/md/CUdpMDUserApiImplBase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Stands for the receiver as the session's owner: the receiver's own
// bookkeeping of sessions would hand a lost session to its connecter
// manager, which does not run here.
class CFuzzUdpSessionCallback : public CPTOPUdpSessionCallback
{
public:
    void OnSessionConnected(CPTOPUdpSession*) override {}
    void OnSessionDisconnected(CPTOPUdpSession*, int) override { disconnected = true; }
    void OnSessionWarning(CPTOPUdpSession*, int, int) override {}
    bool disconnected = false;
};

// A UDP socket bound to an ephemeral loopback port; -1 when it cannot be
// made.
int OpenLoopbackSocket(struct sockaddr_in* address)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(*address);
    int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(address), sizeof(*address)) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(address), &length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct TFront
{
    TFront() { fd = OpenLoopbackSocket(&address); }
    int fd;
    struct sockaddr_in address;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzReactor reactor;
    static CFuzzMarketDataOwner owner;
    static CUdpMDUserApiImplBase* receiver = [] {
        CUdpMDUserApiImplBase* made = new CUdpMDUserApiImplBase(&reactor);
        made->SetOwner(&owner);
        return made;
    }();
    static TFront front;
    if (front.fd < 0)
        std::abort();
    owner.Reset();

    struct sockaddr_in local;
    int fd = OpenLoopbackSocket(&local);
    if (fd < 0)
        return 0;
    CFuzzUdpSessionCallback callback;
    CPTOPUdpSession* session = receiver->CreateSession(new CPTOPUdpChannel(fd, &front.address, nullptr), false);
    session->SetSessionCallback(&callback);

    size_t at = 0;
    const uint8_t* datagram = nullptr;
    size_t length = 0;
    while (!callback.disconnected && NextFuzzDatagram(data, size, &at, &datagram, &length)) {
        if (sendto(front.fd, datagram, length, 0, reinterpret_cast<const struct sockaddr*>(&local), sizeof(local)) !=
            static_cast<ssize_t>(length))
            continue;
        session->HandleInput();
    }
    if (!callback.disconnected)
        session->Disconnect(0);
    reactor.Drain();
    return 0;
}
