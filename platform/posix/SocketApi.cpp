#include "platform/SocketApi.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif
#include <sys/resource.h>
#include <cstring>
#include <vector>

int SocketWait(TSocketWait* sockets, size_t count, int timeoutMs)
{
    // Any count: the usual few on the stack, more on the heap.
    struct pollfd local[130];
    std::vector<struct pollfd> more;
    struct pollfd* fds = local;
    if (count > sizeof(local) / sizeof(local[0])) {
        more.resize(count);
        fds = more.data();
    }
    for (size_t i = 0; i < count; i++) {
        fds[i].fd = sockets[i].socket;
        fds[i].events = static_cast<short>(((sockets[i].events & kSocketReadable) != 0 ? POLLIN : 0) |
                                           ((sockets[i].events & kSocketWritable) != 0 ? POLLOUT : 0) |
                                           ((sockets[i].events & kSocketUrgent) != 0 ? POLLPRI : 0));
        fds[i].revents = 0;
    }
    int ready = poll(count > 0 ? fds : nullptr, static_cast<nfds_t>(count), timeoutMs);
    for (size_t i = 0; i < count; i++) {
        short found = 0;
        if ((fds[i].revents & POLLIN) != 0)
            found |= kSocketReadable;
        if ((fds[i].revents & POLLPRI) != 0)
            found |= kSocketUrgent;
        if ((fds[i].revents & POLLOUT) != 0)
            found |= kSocketWritable;
        // POLLNVAL: no socket (closed while listed), reported as failed; the
        // others are served all the same.
        if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            found |= kSocketFailed;
        sockets[i].revents = ready > 0 ? found : 0;
    }
    return ready;
}

// Close-on-exec, whatever the caller asked: a program the application
// starts gets none of the sockets, made or accepted.
int SocketOpen(int domain, int type, int protocol)
{
    return socket(domain, type | SOCK_CLOEXEC, protocol);
}

int SocketAccept(int listener, struct sockaddr* address, socklen_t* length)
{
    return accept4(listener, address, length, SOCK_CLOEXEC);
}

int SocketMoveAboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

int SocketGetPeerName(int socket, struct sockaddr* address, socklen_t* length)
{
    return getpeername(socket, address, length);
}

int CloseSocket(int socket)
{
    return close(socket);
}

int SocketDuplicate(int socket)
{
    return fcntl(socket, F_DUPFD_CLOEXEC, 3);
}

int SocketShutdown(int socket)
{
    return shutdown(socket, SHUT_RDWR);
}

int SocketLastError()
{
    return errno;
}

bool IsConnectPending(int error)
{
    return error == EINPROGRESS || error == EINTR;
}

ssize_t SocketRecv(int socket, void* buffer, size_t length, int flags)
{
    return recv(socket, buffer, length, flags);
}

ssize_t SocketSend(int socket, const void* data, size_t length, int flags)
{
    return send(socket, data, length, flags | MSG_NOSIGNAL);
}

ssize_t SocketRecvFrom(int socket, void* buffer, size_t length, int flags, struct sockaddr* from, socklen_t* fromLength)
{
    return recvfrom(socket, buffer, length, flags, from, fromLength);
}

ssize_t SocketSendTo(int socket, const void* data, size_t length, int flags, const struct sockaddr* to,
                     socklen_t toLength)
{
    return sendto(socket, data, length, flags | MSG_NOSIGNAL, to, toLength);
}

int SocketSetOption(int socket, int level, int option, const void* value, socklen_t length)
{
    return setsockopt(socket, level, option, value, length);
}

int SocketGetOption(int socket, int level, int option, void* value, socklen_t* length)
{
    return getsockopt(socket, level, option, value, length);
}

bool SocketSetNonBlocking(int socket)
{
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

long long SocketUnsentBytes(int socket)
{
#ifdef SIOCOUTQ
    int unsent = 0;
    if (ioctl(socket, SIOCOUTQ, &unsent) != 0 || unsent < 0)
        return -1;
    return unsent;
#else
    (void)socket;
    return -1;
#endif
}

namespace {
// strerror_r is the GNU one or the XSI one depending on the feature macros.
[[maybe_unused]] const char* PickText(const char* gnu, char*)
{
    return gnu;
}
[[maybe_unused]] const char* PickText(int xsi, char* buffer)
{
    return xsi == 0 ? buffer : "unknown error";
}
} // namespace

const char* SystemErrorText(int error, char* buffer, size_t size)
{
    buffer[0] = '\0';
    return PickText(strerror_r(error, buffer, size), buffer);
}

const char* SocketSystemStart(int maxFiles)
{
    // A reactor reads a descriptor id of 0 as "nothing to poll". When the
    // process runs with standard input (or output, or error) closed, the
    // next socket would get that number and never be served: keep the three
    // standard descriptors taken, by /dev/null where they are closed.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    // Raise the soft open-file limit when it is lower; never lower it, and
    // never ask for more than the hard limit allows.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return nullptr;
    rlim_t wanted = static_cast<rlim_t>(maxFiles);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        wanted = limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "Set new max stdio handle error";
    }
    return nullptr;
}

void SocketSystemStop()
{
}
