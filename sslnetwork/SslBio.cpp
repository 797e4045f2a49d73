/*
 * Builds, once per process, an OpenSSL BIO method copied from the plain socket BIO except for its
 * write, which goes through SocketSend; NewNoSignalSocketBio then makes BIOs of that method over a
 * descriptor they do not close.
 */
#include "sslnetwork/SslBio.h"

#include "platform/SocketApi.h"

#include <openssl/bio.h>

#include <cerrno>
#include <mutex>

namespace {

int WriteNoSignal(BIO* bio, const char* data, int length)
{
    int fd = -1;
    BIO_get_fd(bio, &fd);
    errno = 0;
    // errno is cleared first so that BIO_sock_should_retry judges only this send's error; a
    // would-block result marks the BIO for a write retry, so OpenSSL reports it as retryable
    // rather than as a failure.
    int result = static_cast<int>(SocketSend(fd, data, static_cast<size_t>(length), 0));
    BIO_clear_retry_flags(bio);
    if (result <= 0 && BIO_sock_should_retry(result))
        BIO_set_retry_write(bio);
    return result;
}

BIO_METHOD* g_pMethod = nullptr;
std::once_flag g_methodOnce;

// The socket BIO's own operations, with the write replaced.
void MakeMethod()
{
    const BIO_METHOD* socketMethod = BIO_s_socket();
    BIO_METHOD* method =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket without SIGPIPE");
    if (method == nullptr)
        return;
    BIO_meth_set_write(method, WriteNoSignal);
    BIO_meth_set_read(method, BIO_meth_get_read(socketMethod));
    BIO_meth_set_puts(method, BIO_meth_get_puts(socketMethod));
    BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(socketMethod));
    BIO_meth_set_create(method, BIO_meth_get_create(socketMethod));
    BIO_meth_set_destroy(method, BIO_meth_get_destroy(socketMethod));
    g_pMethod = method;
}

} // namespace

BIO* NewNoSignalSocketBio(int socket)
{
    std::call_once(g_methodOnce, MakeMethod);
    // A failed BIO_meth_new leaves the method null for the rest of the process, since call_once
    // never runs MakeMethod again.
    if (g_pMethod == nullptr)
        return nullptr;
    BIO* bio = BIO_new(g_pMethod);
    if (bio == nullptr)
        return nullptr;
    BIO_set_fd(bio, socket, BIO_NOCLOSE);
    return bio;
}
