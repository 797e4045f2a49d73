/*
 * Runs SOCKS negotiations to their end with blocking waits, and provides the poll helpers their
 * steps use. Socks4Connect and Socks5Connect build a CSocksNegotiation on the stack and start it.
 * RunBlocking then alternates SocksWaitReady and Step until the negotiation is over, and copies
 * its error and message into per-thread slots that SocksLastError and SocksLastMessage read.
 * Failed waits and reads record their socket error in the same slot.
 */
#include "socksnetwork/SocksNegotiation.h"

#include "socksnetwork/CSocksNegotiation.h"

#include "network/CConnectAbandonWatch.h"
#include "network/SocketUtil.h"
#include "platform/SocketApi.h"
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/time.h>

namespace {

// Per thread, so negotiations on different threads each keep their own; a value stays until it is
// overwritten or SocksResetLast clears it.
thread_local int t_nLastError = 0;
thread_local char t_lastMessage[kSocksMessageSize] = "";

bool Interrupted(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// Runs the negotiation to its end with blocking waits, and leaves its error
// and message as the thread's last ones.
int RunBlocking(CSocksNegotiation* negotiation, int socket)
{
    while (!negotiation->IsOver()) {
        // A negotiation waits for one direction at a time, so only one of the two sockets passed
        // is real and the other is -1.
        bool read = negotiation->Waits() == SOCKS_READY_READ;
        int ready = SocksWaitReady(read ? socket : -1, read ? -1 : socket, negotiation->WaitTimeoutMs());
        // When the wait returned -1, t_nLastError holds what SocksWaitReady recorded, which tells
        // Step why it failed.
        negotiation->Step(ready, t_nLastError);
    }
    // Only an error or message the negotiation set replaces the thread's last one; one that set
    // none leaves the earlier values in place.
    if (negotiation->HasError())
        t_nLastError = negotiation->Error();
    if (negotiation->HasMessage())
        snprintf(t_lastMessage, sizeof(t_lastMessage), "%s", negotiation->Message());
    return negotiation->Result();
}

} // namespace

void SocksGetTimeOfDay(long* seconds, long* microseconds)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    *seconds = static_cast<long>(now.tv_sec);
    *microseconds = static_cast<long>(now.tv_usec / 1000 * 1000);
}

int SocksLastError()
{
    return t_nLastError;
}

const char* SocksLastMessage()
{
    return t_lastMessage;
}

void SocksResetLast()
{
    t_nLastError = 0;
    t_lastMessage[0] = '\0';
}

int SocksWaitReady(int readSocket, int writeSocket, int timeoutMs)
{
    if (readSocket == -1 && writeSocket == -1)
        return -1;
    TSocketWait fds[2];
    int n = 0;
    int readIndex = -1;
    int writeIndex = -1;
    // The same socket for both directions gets one poll entry asking for all three events, and
    // both indexes point at it.
    if (readSocket != -1 && readSocket == writeSocket) {
        fds[0] = {readSocket, static_cast<short>(kSocketReadable | kSocketUrgent | kSocketWritable), 0};
        readIndex = writeIndex = 0;
        n = 1;
    } else {
        if (readSocket != -1) {
            fds[n] = {readSocket, static_cast<short>(kSocketReadable | kSocketUrgent), 0};
            readIndex = n++;
        }
        if (writeSocket != -1) {
            fds[n] = {writeSocket, static_cast<short>(kSocketWritable | kSocketUrgent), 0};
            writeIndex = n++;
        }
    }
    // Elapsed time on the monotonic clock: a wall-clock step neither ends
    // nor stretches a wait.
    auto start = std::chrono::steady_clock::now();
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    for (;;) {
        // The connect round's abandon signal ends the wait too (the round's
        // factory is being stopped): a failure, as an ended connection.
        bool abandoned = false;
        int ready = CConnectAbandonWatch::Wait(fds, static_cast<size_t>(n), wait, &abandoned);
        if (abandoned) {
            t_nLastError = ECONNABORTED;
            return -1;
        }
        // 0 means the time-out passed; a positive count means some entry has events, which are
        // read out after the loop.
        if (ready >= 0) {
            if (ready == 0)
                return 0;
            break;
        }
        t_nLastError = SocketLastError();
        if (!Interrupted(SocketLastError()))
            return -1;
        // Only a positive time-out is shortened after an interruption: 0 polls again and a
        // negative one waits on without limit. A 1000 ms wait interrupted after 400 ms waits 600
        // more; once 1000 ms are spent it returns -1.
        if (timeoutMs > 0) {
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (spent >= timeoutMs)
                return -1;
            wait = static_cast<int>(timeoutMs - spent);
        }
    }
    if (readIndex != -1 && readIndex == writeIndex)
        return SocksReadyBits(fds[0].revents, true, true);
    int result = 0;
    if (readIndex != -1)
        result |= SocksReadyBits(fds[readIndex].revents, true, false);
    if (writeIndex != -1)
        result |= SocksReadyBits(fds[writeIndex].revents, false, true);
    return result;
}

int SocksReadyBits(short revents, bool read, bool write)
{
    int result = 0;
    // As select does, an error or hang-up counts as readable and writable;
    // only urgent data is an exception condition.
    if (read && (revents & (kSocketReadable | kSocketFailed)) != 0)
        result |= SOCKS_READY_READ;
    if (write && (revents & (kSocketWritable | kSocketFailed)) != 0)
        result |= SOCKS_READY_WRITE;
    if ((revents & kSocketUrgent) != 0)
        result |= SOCKS_READY_EXCEPTION;
    return result;
}

int SocksReadExact(int socket, char* buffer, int size, int* received, int timeoutMs, bool* timedOut)
{
    *received = 0;
    if (timedOut != nullptr)
        *timedOut = false;
    int got = 0;
    while (got < size) {
        int ready = SocksWaitReady(socket, -1, timeoutMs);
        if (ready == 0 && timedOut != nullptr)
            *timedOut = true;
        // An exception condition alone still lets the recv go ahead; a time-out, a failed wait or
        // only write readiness ends the read.
        if (ready <= 0 || (ready & (SOCKS_READY_READ | SOCKS_READY_EXCEPTION)) == 0)
            return -1;
        ssize_t n;
        do {
            n = SocketRecv(socket, buffer + got, static_cast<size_t>(size - got), 0);
        } while (n < 0 && SocketLastError() == EINTR);
        if (n < 0 && (SocketLastError() == EAGAIN || SocketLastError() == EWOULDBLOCK))
            continue; // readiness without data: wait again
        // A zero-byte recv means the peer closed; the last error becomes 0, which tells it apart
        // from a socket error.
        if (n <= 0) {
            t_nLastError = n < 0 ? SocketLastError() : 0;
            return -1;
        }
        got += static_cast<int>(n);
    }
    *received = got;
    return 0;
}

int Socks4Connect(int socket, const char* userId, const char* host, int port, bool socks4a, int timeoutMs)
{
    // The negotiation lives on the stack and ends when this returns, so the borrowed strings only
    // need to outlast the call.
    CSocksNegotiation negotiation(socket, timeoutMs);
    negotiation.StartSocks4(userId, host, port, socks4a);
    return RunBlocking(&negotiation, socket);
}

int Socks5Connect(int socket, const char* user, const char* password, const char* host, int port, int timeoutMs)
{
    CSocksNegotiation negotiation(socket, timeoutMs);
    negotiation.StartSocks5(user, password, host, port);
    return RunBlocking(&negotiation, socket);
}
