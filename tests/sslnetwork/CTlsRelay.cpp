/*
 * Runs a TLS server in front of a plain TCP port. The constructor starts an accepting thread,
 * which starts one worker per accepted socket. Each worker completes the handshake, opens a plain
 * connection to the front and copies bytes both ways. The destructor sets m_bStop, which the
 * accepting loop and every worker loop check, then joins all the threads before freeing the
 * context. If the certificate or key does not load, the context stays null and each accepted
 * socket is closed at once.
 */
#include "CTlsRelay.h"

#include "sslnetwork/SslBio.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

CTlsRelay::CTlsRelay(const std::string& certificate, const std::string& key, int frontPort, bool ipv6)
    : m_listener(kqtest::CLoopbackListener::LISTENING, ipv6), m_pContext(nullptr), m_nFrontPort(frontPort),
      m_bIPv6(ipv6), m_bStop(false), m_nHandshakes(0)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context != nullptr && SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1) {
        m_pContext = context;
    } else if (context != nullptr) {
        SSL_CTX_free(context);
    }
    // The thread starts last because Run reads m_pContext.
    m_thread = std::thread(&CTlsRelay::Run, this);
}

CTlsRelay::~CTlsRelay()
{
    m_bStop = true;
    m_thread.join();
    // The acceptor is joined first so m_workers no longer grows while it is walked.
    for (std::thread& t : m_workers)
        t.join();
    if (m_pContext != nullptr)
        SSL_CTX_free(m_pContext);
}

void CTlsRelay::Run()
{
    while (!m_bStop) {
        // Accept waits only briefly so that m_bStop is checked again often.
        int fd = m_listener.Accept(20);
        if (fd < 0)
            continue;
        if (m_pContext == nullptr) {
            close(fd);
            continue;
        }
        m_workers.emplace_back(&CTlsRelay::Serve, this, fd);
    }
}

namespace {

int ConnectFront(bool ipv6, int port)
{
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    struct sockaddr_storage address;
    socklen_t length = kqtest::LoopbackAddress(ipv6, port, &address);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void CTlsRelay::Serve(int fd)
{
    // Blocking, but never for long: a handshake that stalls ends.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct timeval limit = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    SSL* ssl = SSL_new(m_pContext);
    // Writes to a client that has gone must not raise SIGPIPE.
    BIO* bio = NewNoSignalSocketBio(fd);
    SSL_set_bio(ssl, bio, bio);
    int front = -1;
    // The front is dialled only after a completed handshake. A failed handshake leaves front at
    // -1, so the loop is skipped and the socket is closed.
    if (SSL_accept(ssl) == 1) {
        m_nHandshakes++;
        front = ConnectFront(m_bIPv6, m_nFrontPort);
    }
    char buffer[16384];
    while (front >= 0 && !m_bStop) {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {front, POLLIN, 0}};
        // Records already decrypted inside the SSL object do not make the socket readable, so poll
        // is skipped. The revents fields stay 0, so only the TLS side is read.
        int ready = SSL_pending(ssl) > 0 ? 1 : poll(fds, 2, 20);
        if (ready <= 0)
            continue;
        if (SSL_pending(ssl) > 0 || fds[0].revents != 0) {
            int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0 || send(front, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        if (fds[1].revents != 0) {
            ssize_t n = recv(front, buffer, sizeof(buffer), 0);
            if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n)
                break;
        }
    }
    if (front >= 0)
        close(front);
    // No close_notify is sent, so freeing never writes to a client that may be gone.
    SSL_set_quiet_shutdown(ssl, 1);
    SSL_free(ssl);
    close(fd);
    ERR_clear_error();
}
