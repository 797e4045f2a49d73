#include "network/SocketUtil.h"
#include "platform/CWakeUpSignal.h"
#include "platform/SocketApi.h"
#include "support/BlockingCall.h"
#include "support/LoopbackListener.h"
#include "support/SocketPair.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A listening TCP socket on 127.0.0.1 with a port of the system's choice.
struct TLoopbackListener
{
    int socket = -1;
    struct sockaddr_in address;

    TLoopbackListener()
    {
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socket = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        socklen_t length = sizeof(address);
        if (socket < 0 || bind(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(socket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0 || listen(socket, 8) != 0) {
            if (socket >= 0)
                CloseSocket(socket);
            socket = -1;
        }
    }
    ~TLoopbackListener()
    {
        if (socket >= 0)
            CloseSocket(socket);
    }
    // A client socket connected to the listener (left waiting to be
    // accepted); -1 when none could be.
    int Connect() const
    {
        int client = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client >= 0 && connect(client, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0) {
            CloseSocket(client);
            client = -1;
        }
        return client;
    }
};

// A connected pair: one end from connect, the other from accept.
bool ConnectedPair(TLoopbackListener& listener, int* client, int* server)
{
    *client = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (*client < 0 ||
        connect(*client, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address)) != 0)
        return false;
    // (Accepted once it waits, as SocketAccept asks.)
    TSocketWait waiting = {listener.socket, kSocketReadable, 0};
    if (SocketWait(&waiting, 1, kqtest::kWaitCapMs) != 1)
        return false;
    *server = SocketAccept(listener.socket, nullptr, nullptr);
    return *server >= 0;
}

// Connects a client to the listener and, once the listener shows the
// connection waiting, resets it (closed with a zero linger); false when a
// step fails.
bool ConnectAndResetOnceWaiting(TLoopbackListener& listener)
{
    int client = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client < 0)
        return false;
    TSocketWait waiting = {listener.socket, kSocketReadable, 0};
    struct linger reset;
    memset(&reset, 0, sizeof(reset));
    reset.l_onoff = 1;
    reset.l_linger = 0;
    const bool made =
        connect(client, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address)) == 0 &&
        SocketWait(&waiting, 1, kqtest::kWaitCapMs) == 1 &&
        SocketSetOption(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) == 0;
    return CloseSocket(client) == 0 && made;
}

TEST(SocketApi, WaitSeesDataAndNothingElse)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    int client = -1;
    int server = -1;
    ASSERT_TRUE(ConnectedPair(listener, &client, &server));

    TSocketWait wait = {server, kSocketReadable, 0};
    EXPECT_EQ(0, SocketWait(&wait, 1, 0));
    EXPECT_EQ(0, wait.revents);

    ASSERT_EQ(3, SocketSend(client, "abc", 3, 0));
    EXPECT_EQ(1, SocketWait(&wait, 1, -1));
    EXPECT_EQ(kSocketReadable, wait.revents & kSocketReadable);
    char buffer[8];
    EXPECT_EQ(3, SocketRecv(server, buffer, sizeof(buffer), 0));
    EXPECT_EQ(0, memcmp(buffer, "abc", 3));

    CloseSocket(client);
    CloseSocket(server);
}

TEST(SocketApi, EmptyNonBlockingReadAsksToRetry)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    int client = -1;
    int server = -1;
    ASSERT_TRUE(ConnectedPair(listener, &client, &server));
    ASSERT_TRUE(SocketSetNonBlocking(server));
    char buffer[8];
    EXPECT_EQ(-1, SocketRecv(server, buffer, sizeof(buffer), 0));
    EXPECT_TRUE(IsSocketRetry(SocketLastError())) << SocketLastError();
    CloseSocket(client);
    CloseSocket(server);
}

// A send on a connection that can no longer send fails and raises no signal
// (on Linux the process would otherwise end by SIGPIPE), through both data
// calls, without the caller asking for it.
TEST(SocketApi, SendOnABrokenConnectionFailsWithoutASignal)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    const bool kThroughSendTo[] = {false, true};
    for (bool throughSendTo : kThroughSendTo) {
        SCOPED_TRACE(throughSendTo ? "SocketSendTo" : "SocketSend");
        int client = -1;
        int server = -1;
        ASSERT_TRUE(ConnectedPair(listener, &client, &server));
        ASSERT_EQ(0, SocketShutdown(client));
        ssize_t sent = throughSendTo ? SocketSendTo(client, "x", 1, 0, nullptr, 0) : SocketSend(client, "x", 1, 0);
        EXPECT_EQ(-1, sent);
#ifndef _WIN32
        EXPECT_EQ(EPIPE, SocketLastError());
#endif
        CloseSocket(client);
        CloseSocket(server);
    }
}

// A refused non-blocking connect: Linux shows it as writable with an error,
// Windows in select's exception set only. Either way the wait ends with
// something found and the socket is not connected, refused.
TEST(SocketApi, RefusedConnectEndsTheWaitAsNotConnected)
{
    struct sockaddr_in address;
    {
        TLoopbackListener closed;
        ASSERT_GE(closed.socket, 0);
        address = closed.address;
    }
    int s = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(SocketSetNonBlocking(s));
    if (connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        ASSERT_TRUE(IsConnectPending(SocketLastError()) || SocketLastError() == ECONNREFUSED) << SocketLastError();
        TSocketWait wait = {s, kSocketWritable, 0};
        ASSERT_EQ(1, SocketWait(&wait, 1, -1));
        EXPECT_NE(0, wait.revents & (kSocketWritable | kSocketFailed));
    }
    int error = 0;
    EXPECT_FALSE(IsSocketConnected(s, &error));
    EXPECT_EQ(ECONNREFUSED, error);
    CloseSocket(s);
}

// The reactor waits on at most 64 reading and 64 writing sockets of its
// handlers, and on its wake-up socket besides.
TEST(SocketApi, WaitTakesSixtyFourReadersAndSixtyFourWriters)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    std::vector<int> clients;
    std::vector<int> servers;
    std::vector<TSocketWait> waits;
    for (int i = 0; i < 64; i++) {
        int client = -1;
        int server = -1;
        ASSERT_TRUE(ConnectedPair(listener, &client, &server));
        clients.push_back(client);
        servers.push_back(server);
        waits.push_back(TSocketWait{server, kSocketReadable, 0});
        waits.push_back(TSocketWait{client, kSocketWritable, 0});
    }
    ASSERT_EQ(1, SocketSend(clients[63], "x", 1, 0));
    // Every writer is writable; the wait returns at once.
    int found = SocketWait(waits.data(), waits.size(), -1);
    EXPECT_GE(found, 64);
    for (size_t i = 0; i < waits.size(); i += 2)
        EXPECT_EQ(kSocketWritable, waits[i + 1].revents & kSocketWritable);
    // The 65th reader (a reactor's wake-up socket) is waited on as well.
    int client = -1;
    int server = -1;
    ASSERT_TRUE(ConnectedPair(listener, &client, &server));
    waits.push_back(TSocketWait{server, kSocketReadable, 0});
    ASSERT_EQ(1, SocketSend(client, "y", 1, 0));
    EXPECT_GE(SocketWait(waits.data(), waits.size(), -1), 65);
    EXPECT_EQ(kSocketReadable, waits.back().revents & kSocketReadable);
#ifdef _WIN32
    // One reader more than a set holds is refused, not cut short.
    int extraClient = -1;
    int extraServer = -1;
    ASSERT_TRUE(ConnectedPair(listener, &extraClient, &extraServer));
    waits.push_back(TSocketWait{extraServer, kSocketReadable, 0});
    EXPECT_EQ(-1, SocketWait(waits.data(), waits.size(), 0));
    EXPECT_EQ(EINVAL, SocketLastError());
    CloseSocket(extraClient);
    CloseSocket(extraServer);
#endif
    CloseSocket(client);
    CloseSocket(server);
    for (int s : clients)
        CloseSocket(s);
    for (int s : servers)
        CloseSocket(s);
}

// A refused connect is reported wherever the connecting socket stands in
// the list, also behind 64 sockets waiting to read.
#ifndef _WIN32
// Linux: a wait takes any count of sockets (a server's many connections),
// and finds the one ready behind all the others.
TEST(SocketApi, WaitTakesMoreSocketsThanTheStackHolds)
{
    std::vector<std::array<int, 2>> pairs(200);
    std::vector<TSocketWait> waits;
    for (std::array<int, 2>& pair : pairs) {
        ASSERT_TRUE(kqtest::StreamSocketPair(pair.data()));
        waits.push_back(TSocketWait{pair[0], kSocketReadable, 0});
    }
    ASSERT_EQ(1, SocketSend(pairs.back()[1], "x", 1, 0));
    EXPECT_EQ(1, SocketWait(waits.data(), waits.size(), -1));
    EXPECT_EQ(kSocketReadable, waits.back().revents);
    EXPECT_EQ(0, waits.front().revents);
    for (std::array<int, 2>& pair : pairs)
        kqtest::CloseSocketPair(pair.data());
}
#endif

TEST(SocketApi, RefusedConnectBehindSixtyFourReadersIsReported)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    std::vector<int> sockets;
    std::vector<TSocketWait> waits;
    for (int i = 0; i < 64; i++) {
        int client = -1;
        int server = -1;
        ASSERT_TRUE(ConnectedPair(listener, &client, &server));
        sockets.push_back(client);
        sockets.push_back(server);
        waits.push_back(TSocketWait{server, kSocketReadable, 0});
    }
    struct sockaddr_in refused;
    {
        TLoopbackListener closed;
        ASSERT_GE(closed.socket, 0);
        refused = closed.address;
    }
    int s = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(s, 0);
    sockets.push_back(s);
    ASSERT_TRUE(SocketSetNonBlocking(s));
    if (connect(s, reinterpret_cast<struct sockaddr*>(&refused), sizeof(refused)) != 0) {
        ASSERT_TRUE(IsConnectPending(SocketLastError()) || SocketLastError() == ECONNREFUSED) << SocketLastError();
        waits.push_back(TSocketWait{s, kSocketWritable, 0});
        // Nothing else is ready: the wait ends for the refused connect only
        // (within the cap, where a missed report would time out).
        EXPECT_EQ(1, SocketWait(waits.data(), waits.size(), kqtest::kWaitCapMs));
        EXPECT_NE(0, waits.back().revents & (kSocketWritable | kSocketFailed));
    }
    int error = 0;
    EXPECT_FALSE(IsSocketConnected(s, &error));
    EXPECT_EQ(ECONNREFUSED, error);
    for (int fd : sockets)
        CloseSocket(fd);
}

// The reading end of a loopback pair is the pair's own client, whoever
// else connects to the listener first.
TEST(SocketApi, AcceptFromTakesTheOwnClientsConnectionOnly)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    int stranger = listener.Connect();
    ASSERT_GE(stranger, 0);
    int own = listener.Connect();
    ASSERT_GE(own, 0);

    int accepted = SocketAcceptFrom(listener.socket, own, 8);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(2, SocketSend(own, "ok", 2, 0));
    TSocketWait wait = {accepted, kSocketReadable, 0};
    ASSERT_EQ(1, SocketWait(&wait, 1, kqtest::kWaitCapMs)) << "not the own client's connection";
    char buffer[4];
    ASSERT_EQ(2, SocketRecv(accepted, buffer, sizeof(buffer), 0));
    EXPECT_EQ(0, memcmp(buffer, "ok", 2));
    // The stranger's connection was closed: it reads the end.
    wait = {stranger, kSocketReadable, 0};
    ASSERT_EQ(1, SocketWait(&wait, 1, kqtest::kWaitCapMs));
    EXPECT_LE(SocketRecv(stranger, buffer, sizeof(buffer), 0), 0);

    // Only strangers, more than allowed: nothing is taken.
    int others[2];
    for (int& other : others) {
        other = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_GE(other, 0);
        ASSERT_EQ(0, connect(other, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address)));
    }
    EXPECT_EQ(-1, SocketAcceptFrom(listener.socket, own, 1));
    for (int other : others)
        CloseSocket(other);
    CloseSocket(accepted);
    CloseSocket(own);
    CloseSocket(stranger);
}

namespace {
std::atomic<int> g_acceptCalls{0};

// SocketAccept, but the first call finds nothing to take (the connection
// went away, or another accept took it, after the wait saw it): -1, "try
// again", the connection left waiting.
int AcceptFindingNothingFirst(int listener, struct sockaddr* address, socklen_t* length)
{
    if (g_acceptCalls++ == 0) {
#ifdef _WIN32
        WSASetLastError(WSAEWOULDBLOCK);
#else
        errno = EWOULDBLOCK;
#endif
        return -1;
    }
    return SocketAccept(listener, address, length);
}
} // namespace

// An accept that finds nothing to take is no failure and no other
// connection: the wait goes on, and the own client's connection is taken
// next (none other allowed).
TEST(SocketApi, AcceptFromWaitsAgainWhenTheAcceptFindsNothing)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    int own = listener.Connect();
    ASSERT_GE(own, 0);
    g_acceptCalls = 0;
    int accepted = SocketAcceptFromWith(listener.socket, own, 0, &AcceptFindingNothingFirst);
    EXPECT_EQ(g_acceptCalls.load(), 2);
    ASSERT_GE(accepted, 0) << SocketLastError();
    ASSERT_EQ(2, SocketSend(own, "ok", 2, 0));
    char buffer[4];
    ASSERT_EQ(2, SocketRecv(accepted, buffer, sizeof(buffer), 0));
    CloseSocket(accepted);
    CloseSocket(own);
}

// An accept with no connection waiting gives up at once and takes nothing;
// the connection that comes later is taken by the next one, with the
// client's address, and works both ways (on Windows the connection is
// taken into a socket made beforehand, of the listener's family).
TEST(SocketApi, AcceptTakesTheConnectionThatWaitsWithItsAddress)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        if (ipv6 && !kqtest::LoopbackIPv6Available())
            continue;
        kqtest::CLoopbackListener listener(kqtest::CLoopbackListener::LISTENING, ipv6);
        ASSERT_GE(listener.GetFd(), 0);
        ASSERT_TRUE(SocketSetNonBlocking(listener.GetFd()));
        EXPECT_EQ(-1, SocketAccept(listener.GetFd(), nullptr, nullptr));
        EXPECT_TRUE(IsSocketRetry(SocketLastError())) << SocketLastError();

        int client = SocketOpen(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(client, 0);
        struct sockaddr_storage address;
        socklen_t length = kqtest::LoopbackAddress(ipv6, listener.Port(), &address);
        ASSERT_EQ(0, connect(client, reinterpret_cast<struct sockaddr*>(&address), length));
        ASSERT_TRUE(listener.HasPending(kqtest::kWaitCapMs));
        struct sockaddr_storage peer;
        memset(&peer, 0, sizeof(peer));
        socklen_t peerLength = sizeof(peer);
        int accepted = SocketAccept(listener.GetFd(), reinterpret_cast<struct sockaddr*>(&peer), &peerLength);
        ASSERT_GE(accepted, 0) << SocketLastError();
        struct sockaddr_storage own;
        socklen_t ownLength = sizeof(own);
        ASSERT_EQ(0, getsockname(client, reinterpret_cast<struct sockaddr*>(&own), &ownLength));
        EXPECT_TRUE(SocketSameEndpoint(peer, own));

        char buffer[4];
        ASSERT_EQ(2, SocketSend(client, "up", 2, 0));
        ASSERT_EQ(2, SocketRecv(accepted, buffer, sizeof(buffer), 0));
        EXPECT_EQ(0, memcmp(buffer, "up", 2));
        ASSERT_EQ(4, SocketSend(accepted, "down", 4, 0));
        ASSERT_EQ(4, SocketRecv(client, buffer, sizeof(buffer), 0));
        EXPECT_EQ(0, memcmp(buffer, "down", 4));
        // The accepted socket is a whole one: it ends its side too.
        EXPECT_EQ(0, SocketShutdown(accepted));
        EXPECT_EQ(0, SocketRecv(client, buffer, sizeof(buffer), 0));
        CloseSocket(accepted);
        CloseSocket(client);
    }
}

// Two threads accept the one connection that waits at the same moment:
// both may see it waiting, one takes it and the other gives up with
// EWOULDBLOCK. (On Windows the loser's AcceptEx found nothing to take and
// would wait for the next connection; a call still running once the kit's
// cap passes is such a wait, and the connect that ends it follows.)
TEST(SocketApi, AcceptOfAConnectionTakenMeanwhileGivesNothing)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    ASSERT_TRUE(SocketSetNonBlocking(listener.socket));
    std::vector<int> clients;
    const int kRounds = 16;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int client = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_GE(client, 0);
        clients.push_back(client);
        ASSERT_EQ(0, connect(client, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address)));
        TSocketWait waiting = {listener.socket, kSocketReadable, 0};
        ASSERT_EQ(1, SocketWait(&waiting, 1, kqtest::kWaitCapMs));

        // The two accepts start together: each thread says it is ready and
        // sleeps at the gate, which this thread opens once both are (no
        // thread spins, which on a loaded processor could keep the other
        // from running).
        std::atomic<int> ready{0};
        kqtest::Gate start;
        int accepted[2] = {-1, -1};
        int errors[2] = {0, 0};
        bool hung = false;
        {
            auto accept = [&](int i) {
                ready++;
                start.Wait();
                accepted[i] = SocketAccept(listener.socket, nullptr, nullptr);
                errors[i] = accepted[i] < 0 ? SocketLastError() : 0;
            };
            kqtest::BlockingCall first([&] { accept(0); });
            kqtest::BlockingCall second([&] { accept(1); });
            if (!kqtest::WaitUntil([&] { return ready.load() == 2; }))
                ADD_FAILURE() << "the two accepting threads did not both start";
            start.Open();
            if (!kqtest::WaitUntil([&] { return first.IsDone() && second.IsDone(); })) {
                ADD_FAILURE() << "an accept waits for a connection that another one took";
                hung = true;
                // Connections that end the wait, so that the threads end.
                while (!first.IsDone() || !second.IsDone()) {
                    int spare = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                    clients.push_back(spare);
                    connect(spare, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address));
                    kqtest::WaitUntil([&] { return first.IsDone() && second.IsDone(); }, 1000);
                }
            }
        }
        int taken = 0;
        for (int i = 0; i < 2; i++) {
            if (accepted[i] >= 0) {
                taken++;
                CloseSocket(accepted[i]);
            } else {
                EXPECT_TRUE(IsSocketRetry(errors[i])) << errors[i];
            }
        }
        if (hung)
            break; // (the waiting one took a connection made to end it)
        EXPECT_LE(taken, 1);
        // A connection that neither took (AcceptEx slower than the limit,
        // under load) still waits and is taken now.
        if (taken == 0) {
            int late = -1;
            ASSERT_TRUE(kqtest::WaitUntil([&] {
                late = SocketAccept(listener.socket, nullptr, nullptr);
                return late >= 0;
            }));
            CloseSocket(late);
        }
        if (HasFailure())
            break;
    }
    for (int client : clients)
        CloseSocket(client);
}

// A connection reset after the listener showed it waiting: the accept
// returns at once, with nothing (EWOULDBLOCK, or the reset itself) or with a
// socket whose read finds the reset; the next connection is taken as usual.
TEST(SocketApi, AcceptOfAConnectionResetBeforeItReturnsAtOnce)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    ASSERT_TRUE(SocketSetNonBlocking(listener.socket));
    ASSERT_TRUE(ConnectAndResetOnceWaiting(listener));

    int accepted = -1;
    int error = 0;
    std::vector<int> spares;
    {
        kqtest::BlockingCall accept([&] {
            struct sockaddr_storage peer;
            socklen_t peerLength = sizeof(peer);
            accepted = SocketAccept(listener.socket, reinterpret_cast<struct sockaddr*>(&peer), &peerLength);
            error = accepted < 0 ? SocketLastError() : 0;
        });
        if (!kqtest::WaitUntil([&] { return accept.IsDone(); })) {
            ADD_FAILURE() << "the accept waits for another connection";
            while (!accept.IsDone()) {
                int spare = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                spares.push_back(spare);
                connect(spare, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address));
                kqtest::WaitUntil([&] { return accept.IsDone(); }, 1000);
            }
        }
    }
    for (int spare : spares)
        CloseSocket(spare);
    if (accepted >= 0) {
        char buffer[4];
        TSocketWait readable = {accepted, kSocketReadable, 0};
        ASSERT_EQ(1, SocketWait(&readable, 1, kqtest::kWaitCapMs));
        EXPECT_LE(SocketRecv(accepted, buffer, sizeof(buffer), 0), 0);
        CloseSocket(accepted);
    } else {
        EXPECT_TRUE(IsSocketRetry(error) || error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN) << error;
    }

    int next = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(next, 0);
    ASSERT_EQ(0, connect(next, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address)));
    int taken = -1;
    EXPECT_TRUE(kqtest::WaitUntil([&] {
        taken = SocketAccept(listener.socket, nullptr, nullptr);
        return taken >= 0;
    }));
    if (taken >= 0) {
        ASSERT_EQ(2, SocketSend(next, "ok", 2, 0));
        char buffer[4];
        ASSERT_EQ(2, SocketRecv(taken, buffer, sizeof(buffer), 0));
        CloseSocket(taken);
    }
    CloseSocket(next);
}

// A stranger's connection reset after the listener showed it waiting, with
// the own client's connection behind it: an accept of it gives a socket
// (whose read finds the reset) or nothing (EWOULDBLOCK), never an error of
// its own, and the accept of the own client's connection (SocketAcceptFrom,
// or plain accepts until it comes) skips it and takes the own one, every
// round. (Under Wine the accept of such a connection often
// finds it no longer connected.)
TEST(SocketApi, AResetStrangerIsSkippedAndTheOwnConnectionTaken)
{
    const int kRounds = 20;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool acceptFrom = round % 2 == 1;
        TLoopbackListener listener;
        ASSERT_GE(listener.socket, 0);
        ASSERT_TRUE(ConnectAndResetOnceWaiting(listener)) << "the stranger";
        int own = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_GE(own, 0);
        ASSERT_EQ(0, connect(own, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address)));

        int accepted = -1;
        if (acceptFrom) {
            accepted = SocketAcceptFrom(listener.socket, own, 8);
            EXPECT_GE(accepted, 0) << SocketLastError();
        } else {
            // Plain accepts: the stranger's (a socket whose read finds the
            // reset, or nothing) is put aside until the own one comes.
            struct sockaddr_storage ownAddress;
            socklen_t ownLength = sizeof(ownAddress);
            ASSERT_EQ(0, getsockname(own, reinterpret_cast<struct sockaddr*>(&ownAddress), &ownLength));
            kqtest::WaitUntil([&] {
                TSocketWait waiting = {listener.socket, kSocketReadable, 0};
                if (SocketWait(&waiting, 1, 10) != 1)
                    return false;
                struct sockaddr_storage peer;
                socklen_t peerLength = sizeof(peer);
                int next = SocketAccept(listener.socket, reinterpret_cast<struct sockaddr*>(&peer), &peerLength);
                const int error = next < 0 ? SocketLastError() : 0;
                EXPECT_TRUE(next >= 0 || IsSocketRetry(error)) << error;
                if (next >= 0 && SocketSameEndpoint(peer, ownAddress))
                    accepted = next;
                else if (next >= 0)
                    CloseSocket(next);
                return accepted >= 0 || (next < 0 && !IsSocketRetry(error));
            });
            EXPECT_GE(accepted, 0) << "the plain accepts never took the own connection";
        }
        if (accepted >= 0) {
            // The own client's connection, working.
            ASSERT_EQ(2, SocketSend(own, "ok", 2, 0));
            TSocketWait readable = {accepted, kSocketReadable, 0};
            ASSERT_EQ(1, SocketWait(&readable, 1, kqtest::kWaitCapMs));
            char buffer[4];
            EXPECT_EQ(2, SocketRecv(accepted, buffer, sizeof(buffer), 0));
            CloseSocket(accepted);
        }
        CloseSocket(own);
        if (HasFailure())
            break;
    }
}

// A socket closed while it is still listed (a stale entry) is reported as
// failed, and the other sockets are served in the same wait: on Windows
// select fails the whole set for it, where poll reports the one entry.
TEST(SocketApi, AClosedSocketInTheWaitIsReportedAndTheOthersServed)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    int client = -1;
    int server = -1;
    ASSERT_TRUE(ConnectedPair(listener, &client, &server));
    ASSERT_EQ(1, SocketSend(client, "x", 1, 0));
    int stale = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(0, CloseSocket(stale));

    struct TCase
    {
        const char* what;
        short staleEvents;
    };
    const TCase cases[] = {
        {"stale reader", kSocketReadable},
        {"stale writer", kSocketWritable},
        {"stale reader and writer", kSocketReadable | kSocketWritable},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TSocketWait> waits = {
            {server, kSocketReadable, 0}, {stale, c.staleEvents, 0}, {client, kSocketWritable, 0}};
        // (The cap is a safety net: the wait returns at once.)
        EXPECT_EQ(3, SocketWait(waits.data(), waits.size(), kqtest::kWaitCapMs));
        EXPECT_EQ(kSocketReadable, waits[0].revents);
        EXPECT_EQ(kSocketFailed, waits[1].revents);
        EXPECT_EQ(kSocketWritable, waits[2].revents);
    }
    // Alone, it ends the wait too.
    TSocketWait alone = {stale, kSocketReadable, 0};
    EXPECT_EQ(1, SocketWait(&alone, 1, kqtest::kWaitCapMs));
    EXPECT_EQ(kSocketFailed, alone.revents);
    // Nothing else is ready: only the stale entry is found.
    char byte;
    ASSERT_EQ(1, SocketRecv(server, &byte, 1, 0));
    std::vector<TSocketWait> idle = {{server, kSocketReadable, 0}, {stale, kSocketReadable, 0}};
    EXPECT_EQ(1, SocketWait(idle.data(), idle.size(), kqtest::kWaitCapMs));
    EXPECT_EQ(0, idle[0].revents);
    EXPECT_EQ(kSocketFailed, idle[1].revents);
    CloseSocket(client);
    CloseSocket(server);
}

// Whether a program started with inheritance would get the socket.
bool IsInheritable(int socket)
{
#ifdef _WIN32
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<unsigned int>(socket))), &flags));
    return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
    int flags = fcntl(socket, F_GETFD);
    EXPECT_GE(flags, 0);
    return (flags & FD_CLOEXEC) == 0;
#endif
}

// No socket of the libraries passes to a program the application starts:
// made, accepted, accepted from its own client, duplicated, nor the
// reactor's wake-up socket (on Windows the accepted end of a loopback pair).
TEST(SocketApi, NoSocketIsInherited)
{
    TLoopbackListener listener;
    ASSERT_GE(listener.socket, 0);
    int client = -1;
    int server = -1;
    ASSERT_TRUE(ConnectedPair(listener, &client, &server));
    int own = SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(own, 0);
    ASSERT_EQ(0, connect(own, reinterpret_cast<struct sockaddr*>(&listener.address), sizeof(listener.address)));
    int acceptedFrom = SocketAcceptFrom(listener.socket, own, 0);
    ASSERT_GE(acceptedFrom, 0);
    int datagram = SocketOpen(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(datagram, 0);
    int duplicate = SocketDuplicate(server);
    ASSERT_GE(duplicate, 0);
    CWakeUpSignal wakeUp;
    ASSERT_GE(wakeUp.ReadId(), 0);

    struct TCase
    {
        const char* what;
        int socket;
    };
    const TCase cases[] = {
        {"listener", listener.socket},   {"connected", client},  {"accepted", server},
        {"accepted from", acceptedFrom}, {"datagram", datagram}, {"duplicate", duplicate},
        {"wake-up", wakeUp.ReadId()},
    };
    for (const TCase& c : cases)
        EXPECT_FALSE(IsInheritable(c.socket)) << c.what;
    for (int s : {client, server, own, acceptedFrom, datagram, duplicate})
        CloseSocket(s);
}

TEST(WakeUpSignal, SignalMakesTheReadIdReadableUntilDrained)
{
    CWakeUpSignal signal;
    ASSERT_GE(signal.ReadId(), 0);
    TSocketWait wait = {signal.ReadId(), kSocketReadable, 0};
    EXPECT_EQ(0, SocketWait(&wait, 1, 0));
    signal.Signal();
    signal.Signal();
    EXPECT_EQ(1, SocketWait(&wait, 1, -1));
    signal.Drain();
    EXPECT_EQ(0, SocketWait(&wait, 1, 0));
    // Usable again after a drain.
    signal.Signal();
    EXPECT_EQ(1, SocketWait(&wait, 1, -1));
}

// The cause in a connection diagnostic ("<what> <address>: <cause>") reads
// the same on both systems; on Windows the runtime itself has no text for
// the socket error numbers.
TEST(SocketApi, SocketErrorsHaveTheirTexts)
{
    struct TCase
    {
        int error;
        const char* text;
    };
    const TCase cases[] = {
        {ECONNREFUSED, "Connection refused"},
        {ETIMEDOUT, "Connection timed out"},
        {ECONNRESET, "Connection reset by peer"},
        {ECONNABORTED, "Software caused connection abort"},
        {ENETUNREACH, "Network is unreachable"},
        {EHOSTUNREACH, "No route to host"},
        {EADDRNOTAVAIL, "Cannot assign requested address"},
        {EADDRINUSE, "Address already in use"},
        {EMFILE, "Too many open files"},
    };
    for (const TCase& c : cases) {
        char buffer[128];
        EXPECT_STREQ(c.text, SystemErrorText(c.error, buffer, sizeof(buffer))) << c.error;
    }
}

#ifdef _WIN32
// Winsock codes without a POSIX number carry the system's own words, a
// number nobody knows its value, and a short buffer is cut, never overrun.
TEST(SocketApi, WinsockCodesWithoutPosixNumberHaveTheSystemsText)
{
    char buffer[128];
    std::string notFound = SystemErrorText(WSAHOST_NOT_FOUND, buffer, sizeof(buffer));
    EXPECT_FALSE(notFound.empty());
    EXPECT_EQ(std::string::npos, notFound.find("error 11001")) << notFound;
    EXPECT_EQ(std::string::npos, notFound.find_first_of("\r\n")) << notFound;
    EXPECT_NE('.', notFound.back()) << notFound;
    EXPECT_STREQ("error 54321", SystemErrorText(54321, buffer, sizeof(buffer)));
    char small[5];
    EXPECT_STREQ("Conn", SystemErrorText(ECONNREFUSED, small, sizeof(small)));
    EXPECT_LT(strlen(SystemErrorText(WSAHOST_NOT_FOUND, small, sizeof(small))), sizeof(small));
}
#endif

// Dotted IPv4 text is four decimal numbers 0-255, as inet_pton reads it, on
// every system: the C libraries' octal, hex and short forms would connect
// elsewhere (0127.0.0.1 is 87.0.0.1), and so would a text with words after
// the address. The broadcast address has one form too.
TEST(SocketApi, IPv4TextIsFourDecimalNumbersAndNothingElse)
{
    struct TCase
    {
        const char* text;
        bool ok;
        uint32_t address; // host order
    };
    const TCase cases[] = {
        {"127.0.0.1", true, 0x7F000001u},
        {"0.0.0.0", true, 0},
        {"10.0.0.10", true, 0x0A00000Au},
        {"192.168.100.200", true, 0xC0A864C8u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        // Octal, hex and short forms.
        {"0127.0.0.1", false, 0},
        {"127.0.0.010", false, 0},
        {"127.0.0.00", false, 0},
        {"0377.0377.0377.0377", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"0xffffffff", false, 0},
        {"4294967295", false, 0},
        {"127.1", false, 0},
        {"0x7f.1", false, 0},
        // Anything around or after the address.
        {"127.0.0.1 junk", false, 0},
        {" 127.0.0.1", false, 0},
        {"127.0.0.1 ", false, 0},
        {"127.0.0.1\n", false, 0},
        {"+127.0.0.1", false, 0},
        {"127.0.0.1.", false, 0},
        // Out of range, too many or too few parts.
        {"256.1.1.1", false, 0},
        {"1.2.3.4000", false, 0},
        {"99999999999999999999.1.1.1", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..2.3", false, 0},
        {".1.2.3", false, 0},
        {"abc", false, 0},
        {"", false, 0},
    };
    for (const TCase& c : cases) {
        struct in_addr address;
        address.s_addr = htonl(0x01020304u);
        EXPECT_EQ(c.ok, ParseIPv4Text(c.text, &address)) << c.text;
        EXPECT_EQ(c.ok ? c.address : 0x01020304u, ntohl(address.s_addr)) << c.text;
    }
}

} // namespace
